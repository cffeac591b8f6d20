"""The options of the scripts that run the built tool under Wine: the paths
they are given, made absolute, since each run starts in a folder of its own.
"""
import argparse
import os
import sys


def parse(paths, more=lambda parser: None):
    """Parses a required `--NAME PATH` for each name in `paths`, and the
    options that `more` adds to the parser. Returns the options and the
    arguments left for unittest."""
    parser = argparse.ArgumentParser()
    for name in paths:
        parser.add_argument('--' + name, required=True)
    more(parser)
    args, rest = parser.parse_known_args()
    for name in paths:
        attr = name.replace('-', '_')
        setattr(args, attr, os.path.abspath(getattr(args, attr)))
    return args, [sys.argv[0]] + rest
