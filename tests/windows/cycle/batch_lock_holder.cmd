@echo off
rem Holds FILE open as a running cycle.cmd held its lock token (the
rem token's file as the standard input of a call), until the file OPENED,
rem which it makes once FILE is open, is removed.
rem   batch_lock_holder.cmd FILE OPENED
call :hold "%~2" <"%~1"
exit /b 0
:hold
>"%~1" echo open
:wait
ping -n 2 127.0.0.1 >nul
if exist "%~1" goto :wait
exit /b 0
