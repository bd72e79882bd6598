@echo off
rem Writes a valid answer and still reports failure: only the answer counts.
>vystup.txt echo 3 1 3 2
exit /b 3
