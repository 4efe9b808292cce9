@echo off
rem Dravolk, but after its first K it waits (about 30 s) as a machine going
rem down there would: the test kills the cycle meanwhile. DRAVOLK_EXE is the
rem program; AFTER_K the file that tells the test the wait has begun.
setlocal
"%DRAVOLK_EXE%" %*
set "status=%errorlevel%"
if not "%~1"=="K" exit /b %status%
if exist "%AFTER_K%" exit /b %status%
>"%AFTER_K%" echo waiting
ping -n 30 127.0.0.1 >nul
exit /b %status%
