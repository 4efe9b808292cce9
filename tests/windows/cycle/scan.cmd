@echo off
rem The stand-in scan; SCAN_FAULT makes it fail.
>>"%STEP_LOG%" echo scan
if defined SCAN_FAULT exit /b 10
exit /b 0
