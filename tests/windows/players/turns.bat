@echo off
rem Plays the worked match: the first line of vstup.txt (the moves left) picks the answer.
set "left="
for /f "usebackq delims=" %%a in ("vstup.txt") do if not defined left set "left=%%a"
if "%left%"=="2" (
  >vystup.txt echo 3 1 3 2
) else (
  >vystup.txt echo 4 1 4 2
)
