@echo off
rem Never ends: one ticker in the background and one in the foreground, so stopping the command
rem must reach a grandchild whose parent is not waiting for it as well as the waited-for child.
start /b tick_forever.exe background.txt
tick_forever.exe foreground.txt
