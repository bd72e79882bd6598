@echo off
rem Answers, but leaves a ticker running behind it. It waits until the ticker has written once,
rem so the ticker is certainly alive when the command ends.
start /b tick_forever.exe background.txt
:wait
if not exist background.txt goto wait
>vystup.txt echo 3 1 3 2
