@echo off
rem Ends without writing an answer.
