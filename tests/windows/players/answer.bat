@echo off
rem Answers its own arguments, as the judge joined them and cmd.exe split them again.
>vystup.txt echo %*
