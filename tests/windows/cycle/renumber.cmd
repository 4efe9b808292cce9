@echo off
rem The stand-in renumbering: notes its run in STEP_LOG and moves
rem RENUMBER_FROM to RENUMBER_TO, as crashmaint PACK numbers the area anew.
>>"%STEP_LOG%" echo renumber
move /y "%RENUMBER_FROM%" "%RENUMBER_TO%" >nul
