@echo off
rem The stand-in robot of the Wine fault soak: notes its run in STEP_LOG,
rem and for every message that DV.$$$ lists one line "configuration
rem message" in HANDLED, then marks them Received. Its first run of a start
rem (FAULT_DONE not there yet) may fail as SOAK_FAULT says: "exit1" ends
rem with 1 before it handles anything, "hang" waits SOAK_HANG seconds
rem first, "sleep" waits SOAK_SLEEP seconds first (to be killed or
rem overlapped).
setlocal
>>"%STEP_LOG%" echo robot %*
set "first="
if not exist "%FAULT_DONE%" set "first=yes"
if defined first >"%FAULT_DONE%" echo done
if defined first if "%SOAK_FAULT%"=="exit1" exit /b 1
if defined first if "%SOAK_FAULT%"=="hang" ping -n %SOAK_HANG% 127.0.0.1 >nul
if defined first if "%SOAK_FAULT%"=="sleep" ping -n %SOAK_SLEEP% 127.0.0.1 >nul
for /f "usebackq delims=" %%L in ("DV.$$$") do >>"%HANDLED%" echo %1 %%L
"%MARK_RECEIVED%" >nul
if errorlevel 1 exit /b 2
exit /b 0
