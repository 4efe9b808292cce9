@echo off
rem One robot cycle over the netmail folder, for cmd.exe, as the Task
rem Scheduler or a sysop runs it: toss the incoming mail, list the robot's
rem messages with Dravolk Init, run the robot once per configuration with a
rem Dravolk Tweek between its runs, end the cycle with Dravolk R (or K), and
rem scan the robot's replies out.
rem
rem   cycle.cmd            run a cycle (or finish the one that stopped)
rem   cycle.cmd --clear    forget a stopped cycle that is held (status 4)
rem
rem The settings are in cycle-settings.cmd beside this file (or in the file
rem that DRAVOLK_CYCLE_CONF names); a setting given in the environment wins.
rem
rem One cycle at a time. Any step that does not end as planned stops the
rem cycle before the final pass, so that no K deletes what the robot has not
rem handled. Once Init has listed messages, the cycle notes each step in
rem WORK_DIR\dravolk-cycle.state before it runs it: a cycle that stopped, or
rem whose window was closed, is finished by the next start from that step
rem on, without a toss or an Init that would list the messages afresh and
rem leave those the robot had marked behind.
rem
rem Exit status: 0 the cycle ran, or there was nothing for the robot;
rem 1 a step did not end as planned and the cycle stopped there (the line on
rem standard error names it; the next start resumes); 2 a setting is wrong
rem or a folder cannot be used, nothing ran; 4 the same step failed
rem RESUME_ATTEMPTS times in a row, nothing is touched until
rem "cycle.cmd --clear"; 75 another cycle (or a step it left running) held
rem the lock for LOCK_WAIT seconds, nothing ran.
setlocal EnableExtensions DisableDelayedExpansion
set "argument=%~1"
if not "%argument%"=="" if not "%argument%"=="--clear" (
  >&2 echo cycle.cmd: usage: cycle.cmd [--clear]
  exit /b 2
)

set "settings=%~dp0cycle-settings.cmd"
if defined DRAVOLK_CYCLE_CONF set "settings=%DRAVOLK_CYCLE_CONF%"
set "line=the settings file %settings% is missing"
if not exist "%settings%" goto :refuse_setting
call "%settings%"
if not defined RESUME_ATTEMPTS set "RESUME_ATTEMPTS=3"

rem The settings are checked before anything runs.
if /i "%FINAL_PASS%"=="K" set "FINAL_PASS=K"
if /i "%FINAL_PASS%"=="R" set "FINAL_PASS=R"
if not "%FINAL_PASS%"=="K" if not "%FINAL_PASS%"=="R" (set "line=FINAL_PASS is K or R, not '%FINAL_PASS%'" & goto :refuse_setting)
if not "%CLEAR_SENT_AFTER_TOSS%"=="yes" if not "%CLEAR_SENT_AFTER_TOSS%"=="no" (set "line=CLEAR_SENT_AFTER_TOSS is yes or no, not '%CLEAR_SENT_AFTER_TOSS%'" & goto :refuse_setting)
call :is_number "%LOCK_WAIT%"
if errorlevel 1 (set "line=LOCK_WAIT is a number of seconds, not '%LOCK_WAIT%'" & goto :refuse_setting)
call :is_number "%RESUME_ATTEMPTS%"
if errorlevel 1 (set "line=RESUME_ATTEMPTS is a number, not '%RESUME_ATTEMPTS%'" & goto :refuse_setting)
call :is_number_list "%TOSS_OK%"
if errorlevel 1 (set "line=TOSS_OK is a list of exit statuses, not '%TOSS_OK%'" & goto :refuse_setting)
call :is_number_list "%ROBOT_OK%"
if errorlevel 1 (set "line=ROBOT_OK is a list of exit statuses, not '%ROBOT_OK%'" & goto :refuse_setting)
if not defined ROBOT_CONFIGS (set "line=ROBOT_CONFIGS names no configuration" & goto :refuse_setting)
rem Without a configuration the final pass would follow Init at once.
set "configs=0"
for %%c in (%ROBOT_CONFIGS%) do set /a configs+=1
if %configs% EQU 0 (set "line=ROBOT_CONFIGS names no configuration" & goto :refuse_setting)
rem A configuration is taken as it is written, never as a pattern.
if not "%ROBOT_CONFIGS:?=%"=="%ROBOT_CONFIGS%" (set "line=ROBOT_CONFIGS holds a wildcard" & goto :refuse_setting)
if not "%ROBOT_CONFIGS:*=%"=="%ROBOT_CONFIGS%" (set "line=ROBOT_CONFIGS holds a wildcard" & goto :refuse_setting)
rem Dravolk reads its command line as DOS did: the folder ends at a blank,
rem and a quote would be part of the name.
if not defined NETMAIL_DIR (set "line=NETMAIL_DIR is empty" & goto :refuse_setting)
if not "%NETMAIL_DIR: =%"=="%NETMAIL_DIR%" (set "line=NETMAIL_DIR holds a blank: '%NETMAIL_DIR%'" & goto :refuse_setting)
set "quoteless=%NETMAIL_DIR:"=%"
if not "%quoteless%"=="%NETMAIL_DIR%" (set "line=NETMAIL_DIR holds a quote" & goto :refuse_setting)
if "%CLEAR_SENT_AFTER_TOSS%"=="yes" if not defined NODE_ADDRESSES (set "line=CLEAR_SENT_AFTER_TOSS is yes, but NODE_ADDRESSES names no address" & goto :refuse_setting)
set "address_args="
set "bad_address="
if defined NODE_ADDRESSES for %%a in (%NODE_ADDRESSES%) do call :add_address "%%~a"
if defined bad_address (set "line=NODE_ADDRESSES holds '%bad_address%', not an address ZONE:NET/NODE[.POINT]" & goto :refuse_setting)
if not defined LOG_FILE (set "line=LOG_FILE is empty" & goto :refuse_setting)

rem A folder's name may hold brackets, so each refusal's line is set
rem before its test.
if not defined WORK_DIR (set "line=WORK_DIR is empty" & goto :refuse_setting)
set "line=cannot work in WORK_DIR '%WORK_DIR%'"
call :is_folder "%WORK_DIR%"
if errorlevel 1 goto :refuse_setting
ver >nul
cd /d "%WORK_DIR%" 2>nul
if errorlevel 1 goto :refuse_setting
rem Never through a junction or a symbolic link: what it leads to is not
rem the folder that was set.
set "line=WORK_DIR '%WORK_DIR%' is a junction or a symbolic link"
call :is_reparse_point "%CD%"
if not errorlevel 1 goto :refuse_setting
set "line=NETMAIL_DIR '%NETMAIL_DIR%' is a junction or a symbolic link"
call :is_reparse_point "%NETMAIL_DIR%"
if not errorlevel 1 goto :refuse_setting
set "line=LOG_FILE '%LOG_FILE%' is a symbolic link or a folder"
call :is_reparse_point "%LOG_FILE%"
if not errorlevel 1 goto :refuse_setting
call :is_folder "%LOG_FILE%"
if not errorlevel 1 goto :refuse_setting

set "state=%CD%\dravolk-cycle.state"
set "locks=%CD%\dravolk-cycle.lock"
set "line=%locks% is not a folder, or is a junction or a symbolic link"
if not exist "%locks%" goto :make_locks
call :is_folder "%locks%"
if errorlevel 1 goto :refuse_setting
call :is_reparse_point "%locks%"
if not errorlevel 1 goto :refuse_setting
goto :have_locks
:make_locks
mkdir "%locks%" 2>nul
:have_locks
set "line=cannot make the lock folder %locks%"
call :is_folder "%locks%"
if errorlevel 1 goto :refuse_setting
set "line=%state% is a folder or a symbolic link"
call :is_reparse_point "%state%"
if not errorlevel 1 goto :refuse_setting
call :is_folder "%state%"
if not errorlevel 1 goto :refuse_setting

rem One cycle at a time: each start makes a token folder of its own in the
rem lock folder and holds the file "held" in it open for as long as the
rem cycle runs (the steps inherit it, so a robot that goes on running after
rem its window was closed still keeps the next cycle out). An open file
rem cannot be deleted, a closed one can: a token whose file can be deleted
rem was left by a cycle that is gone, and is cleared away. A start that
rem finds another's token held waits and tries again, for LOCK_WAIT seconds.
set "waited=0"
:attempt
set "line=cannot make a token in the lock folder %locks%"
call :new_token
if errorlevel 1 goto :refuse_setting
set "entered="
set "result="
call :holding <"%locks%\%token%\held"
call :drop_token
if defined result exit /b %result%
if %waited% GEQ %LOCK_WAIT% goto :lock_timeout
rem About a second, a little more or less, so that two starts that
rem found each other do not meet again at once.
set /a "pause=%RANDOM% %% 2 + 2"
ping -n %pause% 127.0.0.1 >nul 2>&1
set /a "waited+=pause-1"
goto :attempt

:lock_timeout
set "line=another cycle has held %locks% for %LOCK_WAIT% seconds; this one stops without touching anything"
call :complain
exit /b 75

:refuse_setting
call :complain
exit /b 2

rem ---------------------------------------------------------------------

rem Runs with the token's file open as its standard input. "result" is set
rem when this start ran (or refused) the cycle; left empty, another cycle
rem holds the lock.
:holding
set "entered=yes"
set "busy="
for /f "delims=" %%t in ('dir /b /ad "%locks%" 2^>nul') do if not "%%t"=="%token%" call :probe_token "%%t"
if defined busy exit /b 0
call :cycle
set "result=%ERRORLEVEL%"
exit /b 0

:probe_token
rem In a cmd of its own: Wine's del reports a file in use on the console
rem whatever the redirection says.
cmd /d /c del /f /q "%locks%\%~1\held" >nul 2>&1
if exist "%locks%\%~1\held" (set "busy=yes" & exit /b 0)
rd "%locks%\%~1" >nul 2>&1
exit /b 0

rem Makes a token folder that no other start has (mkdir fails on a name
rem that is there), with its file; "token" names it.
:new_token
set "token="
for /l %%i in (1,1,50) do if not defined token call :try_token %%i
if not defined token exit /b 1
exit /b 0

:try_token
set "candidate=%RANDOM%%RANDOM%-%1"
ver >nul
mkdir "%locks%\%candidate%" >nul 2>&1
if errorlevel 1 exit /b 0
type nul >"%locks%\%candidate%\held" 2>nul
if not exist "%locks%\%candidate%\held" (rd "%locks%\%candidate%" >nul 2>&1 & exit /b 0)
set "token=%candidate%"
exit /b 0

:drop_token
del /f /q "%locks%\%token%\held" >nul 2>&1
rd "%locks%\%token%" >nul 2>&1
exit /b 0

rem ---------------------------------------------------------------------

rem The cycle itself, run while this start holds the lock.
:cycle
rem A step whose output cannot reach the log is not run at all, and cmd
rem gives it the status 1, which Init would seem to mean. (Only now: a
rem cycle that runs may keep the log open.)
set "line=cannot write the log LOG_FILE '%LOG_FILE%'"
ver >nul
call :touch_log 2>nul
if errorlevel 1 (call :complain & exit /b 2)
if not exist "%LOG_FILE%" (call :complain & exit /b 2)
set "final_pass_done=no"
set "stopped="
set "tweek_first="
set "attempts=0"
if "%argument%"=="--clear" goto :clear
set "note_step="
if not exist "%state%" goto :fresh
call :read_state
if errorlevel 1 exit /b %ERRORLEVEL%
if defined note_step goto :resume
:fresh

set "line=cycle starts in %CD%, as %USERNAME%"
call :say
set "step=toss"
set "step_cmd=%TOSS%"
call :run_step
if errorlevel 1 exit /b 1
call :check_list "toss" "%TOSS_OK%" "not in TOSS_OK (%TOSS_OK%)"
if errorlevel 1 exit /b 1

if not "%CLEAR_SENT_AFTER_TOSS%"=="yes" goto :init
set "step=dravolk-unsent"
set "step_cmd="%DRAVOLK_UNSENT%"%address_args% %NETMAIL_DIR%"
call :run_step
if errorlevel 1 exit /b 1
set "unsent_why=it could not read or write the netmail folder"
if "%status%"=="2" set "unsent_why=it refused its command line; see NODE_ADDRESSES"
call :check_list "dravolk-unsent" "0 1" "%unsent_why%"
if errorlevel 1 exit /b 1

:init
set "step=Init"
set "step_cmd="%DRAVOLK%" Init %NETMAIL_DIR%"
call :run_step
if errorlevel 1 exit /b 1
if "%status%"=="0" (set "line=no messages for the robot; cycle done" & call :say & exit /b 0)
call :check_dravolk "Init"
if errorlevel 1 exit /b 1
set "from_run=1"
goto :robot_runs

rem A stopped cycle goes on from the step that stopped it. Before a robot
rem run comes a Tweek, so that the robot sees every listed message unmarked
rem again, also those it marked in the run that failed.
:resume
set "attempts=%note_count%"
set "line=cycle resumes in %CD% at %note_step% %note_run% (attempt %attempts% of %RESUME_ATTEMPTS%), as %USERNAME%"
call :say
if "%note_step%"=="final" goto :final_pass
if "%note_step%"=="scan" goto :scan
set "from_run=%note_run%"
set "tweek_first=yes"

:robot_runs
set "run=0"
for %%c in (%ROBOT_CONFIGS%) do call :robot_run "%%~c"
if defined stopped exit /b 1
set "attempts=0"

:final_pass
call :note_state final 0
if errorlevel 1 exit /b 1
set "step=%FINAL_PASS%"
set "step_cmd="%DRAVOLK%" %FINAL_PASS%"
call :run_step
if errorlevel 1 exit /b 1
if "%status%"=="0" (call :stop "%FINAL_PASS%" "the list DV.$$$ is gone" & exit /b 1)
call :check_dravolk "%FINAL_PASS%"
if errorlevel 1 exit /b 1
set "final_pass_done=yes"
set "attempts=0"

:scan
set "final_pass_done=yes"
call :note_state scan 0
if errorlevel 1 exit /b 1
set "step=scan"
set "step_cmd=%SCAN%"
call :run_step
if errorlevel 1 exit /b 1
call :check_list "scan" "%TOSS_OK%" "not in TOSS_OK (%TOSS_OK%)"
if errorlevel 1 exit /b 1
del /f /q "%state%" >nul 2>&1
set "line=cannot remove %state%"
if exist "%state%" (call :complain & exit /b 1)
set "line=cycle done"
call :say
exit /b 0

rem One robot run with its configuration, after a Tweek unless it is the
rem first of a fresh cycle. Runs before from_run were done by an earlier
rem start of this cycle.
:robot_run
if defined stopped exit /b 0
set /a run+=1
if %run% LSS %from_run% exit /b 0
if %run% GTR %from_run% set "attempts=0"
if %run% GTR 1 set "tweek_first=yes"
call :note_state robot %run%
if errorlevel 1 (set "stopped=yes" & exit /b 0)
if not "%tweek_first%"=="yes" goto :robot_itself
set "step=Tweek"
set "step_cmd="%DRAVOLK%" Tweek"
call :run_step
if errorlevel 1 (set "stopped=yes" & exit /b 0)
if "%status%"=="0" (call :stop "Tweek" "the list DV.$$$ is gone" & set "stopped=yes" & exit /b 0)
call :check_dravolk "Tweek"
if errorlevel 1 (set "stopped=yes" & exit /b 0)
:robot_itself
set "tweek_first="
set "step=robot %run%"
set "step_cmd=%ROBOT% -C%~1"
call :run_step
if errorlevel 1 (set "stopped=yes" & exit /b 0)
call :check_list "robot %run% (%~1)" "%ROBOT_OK%" "not in ROBOT_OK (%ROBOT_OK%)"
if errorlevel 1 (set "stopped=yes" & exit /b 0)
exit /b 0

rem ---------------------------------------------------------------------

rem Runs step_cmd with its output into the log and leaves its exit status
rem in "status". Through cmd /c, so that a batch file as a step ends with
rem its own status and cannot change this one's settings.
:run_step
set "line=%step%: %step_cmd%"
call :say
set "line=stopped: %step% was not run, as its output cannot reach the log LOG_FILE; the final pass did not run"
if "%final_pass_done%"=="yes" set "line=stopped: %step% was not run, as its output cannot reach the log LOG_FILE; the final pass had run"
ver >nul
call :touch_log 2>nul
if errorlevel 1 (call :complain & exit /b 1)
cmd /d /s /c "%step_cmd%" <nul >>"%LOG_FILE%" 2>&1
set "status=%ERRORLEVEL%"
set "line=%step%: status %status%"
call :say
exit /b 0

rem Dravolk's own statuses: 1 done; 0 nothing (Init) or no list; 255 a
rem failure. Tested from the highest down, and exactly: a status that is
rem none of these (a crash shows as a large negative number, which
rem "if errorlevel 1" would take for 0) stops the cycle too.
:check_dravolk
if %status% GEQ 256 goto :dravolk_other
if %status% GEQ 255 (call :stop "%~1" "a Dravolk failure; its number is in the log" & exit /b 1)
if %status% GEQ 2 goto :dravolk_other
if %status% GEQ 1 exit /b 0
:dravolk_other
call :why "not a status of Dravolk's"
call :stop "%~1" "%why%"
exit /b 1

rem check_list NAME LIST WHY: stops unless the status is in the list.
:check_list
set "accepted="
if %status% LSS 0 goto :check_list_stop
if %status% GTR 255 goto :check_list_stop
for %%s in (%~2) do if "%%s"=="%status%" set "accepted=yes"
if defined accepted exit /b 0
:check_list_stop
call :why "%~3"
call :stop "%~1" "%why%"
exit /b 1

:why
set "why=%~1"
if "%status%"=="9009" set "why=not found"
if %status% LSS 0 set "why=ended abnormally"
if %status% GTR 255 if not "%status%"=="9009" set "why=ended abnormally"
exit /b 0

rem stop STEP WHY: the step did not end as planned; nothing after it runs,
rem above all not the final pass.
:stop
set "rest=the final pass did not run and every message stays as the steps before left it"
if "%final_pass_done%"=="yes" set "rest=the final pass had run"
set "line=stopped: %~1 ended with status %status% (%~2); %rest%"
call :complain
exit /b 0

rem note_state STEP RUN: the step that comes next, for a start that finds
rem this cycle stopped. "attempts" counts the earlier starts that stopped
rem at the same step.
:note_state
>"%state%" echo %1 %2 %attempts%
if exist "%state%" exit /b 0
set "line=cannot write %state%"
call :complain
exit /b 1

rem Reads the note of a stopped cycle. Its bytes are checked word by word;
rem a note that is not one of ours holds the cycle (status 4) for the sysop.
:read_state
set "note_step="
set "note_run="
set "note_count="
for /f "tokens=1-3" %%a in ('type "%state%"') do (set "note_step=%%a" & set "note_run=%%b" & set "note_count=%%c")
rem No quote may reach the tests below.
if defined note_step set "note_step=%note_step:"=%"
if defined note_run set "note_run=%note_run:"=%"
if defined note_count set "note_count=%note_count:"=%"
set "known="
for %%s in (robot final scan) do if "%%s"=="%note_step%" set "known=yes"
call :is_number "%note_run%"
if errorlevel 1 set "known="
call :is_number "%note_count%"
if errorlevel 1 set "known="
set "line=held: %state% is not a note of this cycle; nothing is touched until cycle.cmd --clear"
if not defined known goto :held
rem The note counts the starts that resumed; each of them, and the start
rem before them, stopped at this step.
set /a note_count+=1
set "line=held: the cycle stopped at %note_step% %note_run% in %note_count% start(s) in a row; nothing is touched until cycle.cmd --clear"
if %note_count% GEQ %RESUME_ATTEMPTS% goto :held
exit /b 0
:held
call :complain
exit /b 4

:clear
set "line=--clear: no stopped cycle to forget"
if not exist "%state%" (call :complain & exit /b 0)
del /f /q "%state%" >nul 2>&1
set "line=--clear: cannot remove %state%"
if exist "%state%" (call :complain & exit /b 2)
set "line=--clear: the stopped cycle is forgotten; the next start tosses and runs Init afresh"
call :complain
exit /b 0

rem ---------------------------------------------------------------------

:is_number
set "digits=%~1"
if not defined digits exit /b 1
set "nondigit="
for /f "delims=0123456789" %%x in ("%digits%") do set "nondigit=%%x"
if defined nondigit exit /b 1
exit /b 0

:is_number_list
set "words=0"
set "nonnumber="
for %%w in (%~1) do call :count_number "%%~w"
if defined nonnumber exit /b 1
if %words% EQU 0 exit /b 1
exit /b 0

:count_number
call :is_number "%~1"
if errorlevel 1 set "nonnumber=yes"
set /a words+=1
exit /b 0

:add_address
set "address=%~1"
set "other="
for /f "delims=0123456789:/." %%x in ("%address%") do set "other=%%x"
if defined other set "bad_address=%address%"
if "%address::=%"=="%address%" set "bad_address=%address%"
if "%address:/=%"=="%address%" set "bad_address=%address%"
set "address_args=%address_args% --address %address%"
exit /b 0

rem Whether the name is a folder that is there.
:is_folder
set "attributes="
if not exist "%~1" exit /b 1
for %%f in ("%~1") do set "attributes=%%~af"
if not defined attributes exit /b 1
if "%attributes:~0,1%"=="d" exit /b 0
exit /b 1

rem Whether the name is a reparse point (a junction or a symbolic link).
:is_reparse_point
set "attributes="
for %%f in ("%~1") do set "attributes=%%~af"
if not defined attributes exit /b 1
if not "%attributes:l=%"=="%attributes%" exit /b 0
exit /b 1

rem touch_log: fails when the log cannot be opened. Run with its standard
rem error sent away by the caller, as cmd reports a failed redirection on
rem the error output it had before the command.
:touch_log
type nul >>"%LOG_FILE%"
exit /b

rem say: appends "line" to the log with the date and time.
:say
setlocal EnableDelayedExpansion
>>"!LOG_FILE!" echo %DATE% %TIME% cycle.cmd: !line!
endlocal
exit /b 0

rem complain: "line" on standard error and in the log.
:complain
setlocal EnableDelayedExpansion
>&2 echo cycle.cmd: !line!
endlocal
call :say 2>nul
exit /b 0
