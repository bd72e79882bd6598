#!/bin/sh
# Thinks for 5.5 s, past the 5000 ms limit, before it answers a move: the judge ends every match
# with the time limit and never reads the answer.
sleep 5.5
echo 1 1 1 2 > vystup.txt
