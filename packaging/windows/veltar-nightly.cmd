@echo off
rem The nightly run of veltar for one BBS, for the Task Scheduler.
rem Edit the lines marked EDIT, keep the file with the programs. Options
rem given to the script go to veltar (veltar-nightly.cmd --since DATE).

rem EDIT: where the DOS emulator's drive C: is on this machine (leave the
rem line out when the BBS files name Windows paths).
set VELTAR_DRIVE_C=D:\DOSBOX\C

rem EDIT: the BBS folder, the one that holds VELTAR.CFG.
cd /d "D:\DOSBOX\C\BBS"
if errorlevel 1 exit /b 1

"%~dp0veltar.exe" %* >> VELTAR.LOG 2>&1
exit /b %ERRORLEVEL%
