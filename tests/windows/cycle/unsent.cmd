@echo off
rem A stand-in for dravolk-unsent: notes its arguments in STEP_LOG and ends
rem with UNSENT_EXIT (default 1, some marks cleared).
>>"%STEP_LOG%" echo unsent %*
if not defined UNSENT_EXIT exit /b 1
exit /b %UNSENT_EXIT%
