@echo off
rem Thinks for %1 milliseconds, then answers the first move of the worked board.
sleep_ms.exe %1
>vystup.txt echo 3 1 3 2
