#!/bin/sh
# Always answers the exchange of the top-left stone with itself: a well-formed move that never
# forms a triple, so the judge ends every match at once with an illegal move.
echo 1 1 1 1 > vystup.txt
