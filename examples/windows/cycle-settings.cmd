@rem The settings of cycle.cmd, read by it at every start. Edit the values
@rem here; a setting given in the environment wins over this file, so that
@rem one run can change it:  set FINAL_PASS=K ^& cycle.cmd
@rem A name with blanks needs no quotes here; each value ends at the end of
@rem its line.

@rem The robot. It is run once per configuration, as: %ROBOT% -C<configuration>
@if not defined ROBOT set "ROBOT=VORN -R"
@rem Its configurations, in the order of its runs, separated by blanks.
@if not defined ROBOT_CONFIGS set "ROBOT_CONFIGS=C:\WCFF\VORN.CF1 C:\WCFF\VORN.CF2 C:\WCFF\VORN.CF3"
@rem The robot's exit statuses (0 to 255) that mean it handled its messages.
@if not defined ROBOT_OK set "ROBOT_OK=0"

@rem The program and its companion, by name on PATH or with their folder.
@if not defined DRAVOLK set "DRAVOLK=dravolk.exe"
@if not defined DRAVOLK_UNSENT set "DRAVOLK_UNSENT=dravolk-unsent.exe"
@rem The netmail folder with the *.msg files, as Dravolk Init is given it:
@rem a drive letter and no blanks.
@if not defined NETMAIL_DIR set "NETMAIL_DIR=C:\FD\NET"
@rem Dravolk keeps its list DV.$$$ in the current folder, so every pass of
@rem one cycle runs here; the cycle's lock folder dravolk-cycle.lock is here
@rem too. Only the node's own account may write here.
@if not defined WORK_DIR set "WORK_DIR=C:\FD\DRAVOLK"

@rem The tosser's toss and scan, and their exit statuses that mean success.
@if not defined TOSS set "TOSS=crashmail SETTINGS C:\FD\crashmail.prefs TOSS"
@if not defined SCAN set "SCAN=crashmail SETTINGS C:\FD\crashmail.prefs SCAN"
@if not defined TOSS_OK set "TOSS_OK=0"
@rem yes: run dravolk-unsent on NETMAIL_DIR after the toss, for a tosser
@rem that marks every netmail it imports Sent (crashmail does). It clears the
@rem mark only on netmail to the node's own addresses, NODE_ADDRESSES,
@rem separated by blanks (ZONE:NET/NODE or ZONE:NET/NODE.POINT).
@if not defined CLEAR_SENT_AFTER_TOSS set "CLEAR_SENT_AFTER_TOSS=no"
@if not defined NODE_ADDRESSES set "NODE_ADDRESSES="

@rem R keeps the handled messages, K deletes them.
@if not defined FINAL_PASS set "FINAL_PASS=R"
@rem Seconds to wait for a cycle that still runs before giving up.
@if not defined LOCK_WAIT set "LOCK_WAIT=600"
@rem A stopped cycle is finished by the next start, from the step that
@rem stopped it; after this many stops at the same step it is held until
@rem "cycle.cmd --clear".
@if not defined RESUME_ATTEMPTS set "RESUME_ATTEMPTS=3"
@rem The file that each step's command, output and status are appended to.
@if not defined LOG_FILE set "LOG_FILE=C:\FD\DRAVOLK\cycle.log"
