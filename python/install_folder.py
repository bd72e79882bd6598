"""Prints the folder under PREFIX in which this interpreter looks for modules, or nothing.

    python3 install_folder.py PREFIX

Run by `cmake --install` with the interpreter that the module tessor is built for: the user's
site-packages when PREFIX is ~/.local, Debian's PREFIX/lib/python3.X/dist-packages when it is
/usr/local. Only folders under PREFIX/lib count, so a prefix of / or of $HOME does not pick up
a folder elsewhere.
"""
import os
import site
import sys


def main():
    prefix = os.path.realpath(sys.argv[1])
    for folder in [site.getusersitepackages()] + site.getsitepackages():
        relative = os.path.relpath(os.path.realpath(folder), prefix)
        if relative.split(os.sep)[0] in ("lib", "lib64"):
            print(folder)
            return


main()
