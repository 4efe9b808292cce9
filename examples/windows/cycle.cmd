@echo off
rem cycle.cmd: the name of the former batch-file cycle, kept for the Task
rem Scheduler lines and scripts that still call it. It runs
rem dravolk-cycle.exe beside it with the same arguments and returns its
rem exit status; dravolk-cycle.txt tells the rest.
"%~dp0dravolk-cycle.exe" %*
exit /b %ERRORLEVEL%
