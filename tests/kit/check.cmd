@echo off
rem Checks k-nolva's setup on this Windows machine: installs, updates and
rem removes k-nolva for the current user, captures every page of its windows,
rem and runs the tests that need no Linux host. Writes results\check-results.xml
rem (JUnit) and the pictures beside this file, and ends with one line
rem "N passed, N failed, N skipped". Exit code 0 when nothing failed.
rem Options (see bin\kit_runner.exe): --only GROUP,GROUP  --results FOLDER
rem   --no-road  --no-pictures  --no-groups
"%~dp0bin\kit_runner.exe" %*
exit /b %ERRORLEVEL%
