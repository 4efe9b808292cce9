@echo off
rem The stand-in robot of the cycle's tests under Wine: notes its
rem configuration in STEP_LOG and marks every message that DV.$$$ lists
rem Received, as the robot does once it has handled one. ROBOT_FAULT makes
rem its first run of a start fail: "exit1" ends with 1 before it marks
rem anything, "exit3" with 3 after marking, "drop-list" removes DV.$$$
rem after marking, "read-only" makes READ_ONLY read-only after marking.
rem ROBOT_SLEEP keeps every run busy for about that many seconds first.
setlocal
>>"%STEP_LOG%" echo robot %*
if defined ROBOT_SLEEP ping -n %ROBOT_SLEEP% 127.0.0.1 >nul
set "first="
if not exist "%FAULT_DONE%" set "first=yes"
if defined first >"%FAULT_DONE%" echo done
if defined first if "%ROBOT_FAULT%"=="exit1" exit /b 1
"%MARK_RECEIVED%" >nul
if errorlevel 1 exit /b 2
if not defined first exit /b 0
if "%ROBOT_FAULT%"=="exit3" exit /b 3
if "%ROBOT_FAULT%"=="drop-list" del DV.$$$
if "%ROBOT_FAULT%"=="read-only" attrib +r "%READ_ONLY%"
exit /b 0
