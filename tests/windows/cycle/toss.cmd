@echo off
rem The stand-in toss: moves the netmail that crashmail tossed beforehand
rem (TOSSED) into the netmail folder TOSS_INTO, once, or fails as crashmail does without
rem its configuration when TOSS_FAULT is set. TOSS_SLEEP keeps it busy for
rem about that many seconds first.
>>"%STEP_LOG%" echo toss
if defined TOSS_SLEEP ping -n %TOSS_SLEEP% 127.0.0.1 >nul
if defined TOSS_FAULT exit /b 10
if not exist "%TOSSED%\*.msg" exit /b 0
move /y "%TOSSED%\*.msg" "%TOSS_INTO%" >nul
