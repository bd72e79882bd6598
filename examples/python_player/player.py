#!/usr/bin/env python3
"""An example player for tessor_judge that shows the file protocol plainly.

Every turn the judge writes "vstup.txt" into the current directory and runs this program there:

    line 1       the number of moves left, this one included
    lines 2-9    the board, top row first: one digit 1-6 per stone, left column first

Every line ends with "\\r\\n". The program answers by writing one line to "vystup.txt":

    x1 y1 x2 y2  column and row of the first stone, then of the second, counted from 1

The strategy is the simplest legal one: the first exchange of two neighbouring stones, in
reading order, that lines up three equal stones.
"""
import sys

SIZE = 8


def read_board():
    with open("vstup.txt", "rb") as f:
        lines = f.read().decode("ascii").splitlines()
    return [[int(stone) for stone in line] for line in lines[1:1 + SIZE]]


def has_triple(board):
    for r in range(SIZE):
        for c in range(SIZE):
            stone = board[r][c]
            if c + 2 < SIZE and board[r][c + 1] == stone == board[r][c + 2]:
                return True
            if r + 2 < SIZE and board[r + 1][c] == stone == board[r + 2][c]:
                return True
    return False


def swap(board, r1, c1, r2, c2):
    board[r1][c1], board[r2][c2] = board[r2][c2], board[r1][c1]


def first_valid_move(board):
    # The board the judge hands over holds no triple, so any triple after a swap is the swap's.
    for r1 in range(SIZE):
        for c1 in range(SIZE):
            for r2, c2 in ((r1 + 1, c1), (r1, c1 + 1)):
                if r2 < SIZE and c2 < SIZE:
                    swap(board, r1, c1, r2, c2)
                    found = has_triple(board)
                    swap(board, r1, c1, r2, c2)
                    if found:
                        return r1, c1, r2, c2
    return None


def main():
    move = first_valid_move(read_board())
    if move is None:
        return 1  # the judge asks only while a valid move exists
    r1, c1, r2, c2 = move
    with open("vystup.txt", "w") as f:
        f.write(f"{c1 + 1} {r1 + 1} {c2 + 1} {r2 + 1}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
