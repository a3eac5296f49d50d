#!/usr/bin/env python3
"""clang-tidy over the given files of a build, several at a time, with a cache
of the files found clean (as ccache keeps compilations).

    scripts/tidy.py CLANG_TIDY BUILD_DIR JOBS FILE...

A file's findings are printed together, without clang-tidy's summary lines
("N warnings generated", which count the system headers' own); the exit
status is 1 when any file has a finding or cannot be checked.

The cache holds one empty file per clean result, named by a hash of what the
result depends on:
  - clang-tidy's version and the .clang-tidy configuration;
  - the file's compile command, without its output and input names;
  - the file as clang's preprocessor sees it with that command, comments kept
    (NOLINT markers are comments) and line markers kept (they say which
    header each line comes from, and so whether its findings are reported).
Paths under the source tree are written relative to it before hashing, so a
clean result carries over to another checkout of the same sources. Only clean
results are kept: a file with findings is checked again every time. The
cache is $VELMORA_TIDY_CACHE, else $XDG_CACHE_HOME/velmora/clang-tidy (by
default ~/.cache/velmora/clang-tidy); VELMORA_TIDY_CACHE=off turns it off.
Entries unused for 30 days are removed.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
KEEP_DAYS = 30
SUMMARY = re.compile(rb"^\d+ warnings? generated\.$|^Suppressed \d+ warnings")


def cache_dir():
    setting = os.environ.get("VELMORA_TIDY_CACHE")
    if setting == "off":
        return None
    if setting:
        return setting
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "velmora", "clang-tidy")


def relative_to_root(data: bytes) -> bytes:
    return data.replace(ROOT.encode() + b"/", b"<root>/")


def preprocessor_command(clang, entry):
    """The compile command as a clang -E that writes the preprocessed file to
    standard output, and the command's flags for the hash."""
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags = []
    skip = False
    for arg in args[1:]:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg == "-c" or os.path.normpath(os.path.join(entry["directory"], arg)) == entry["path"]:
            pass
        else:
            flags.append(arg)
    command = [clang, "-E", "-C", "-Wno-unknown-warning-option", *flags, entry["path"]]
    return command, "\0".join(flags)


def key_of(tidy_id, clang, entry):
    command, flags = preprocessor_command(clang, entry)
    try:
        done = subprocess.run(command, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    except OSError:
        return None  # no clang of that name: checked without the cache
    if done.returncode != 0:
        return None  # clang-tidy says why
    digest = hashlib.sha256(tidy_id)
    digest.update(relative_to_root(flags.encode()) + b"\0")
    digest.update(relative_to_root(done.stdout))
    return digest.hexdigest()


def check(tidy, build, cache, tidy_id, clang, entry):
    key = key_of(tidy_id, clang, entry) if cache else None
    mark = os.path.join(cache, key[:2], key) if key else None
    if mark and os.path.exists(mark):
        os.utime(mark)
        return True, b"", True
    done = subprocess.run([tidy, "-p", build, "--quiet", entry["path"]], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if done.returncode != 0:
        lines = [line for line in done.stdout.splitlines() if not SUMMARY.match(line)]
        return False, b"\n".join(lines) + b"\n", False
    if mark:
        os.makedirs(os.path.dirname(mark), exist_ok=True)
        open(mark, "wb").close()
    return True, b"", False


def prune(cache):
    limit = time.time() - KEEP_DAYS * 86400
    for folder, _, names in os.walk(cache):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if os.path.getmtime(path) < limit:
                    os.remove(path)
            except OSError:
                pass


def main():
    if len(sys.argv) < 4:
        sys.exit("usage: scripts/tidy.py CLANG_TIDY BUILD_DIR JOBS FILE...")
    tidy, build, jobs, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    entries = {}
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        entry["path"] = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        entries.setdefault(entry["path"], entry)
    # The preprocessor of the same release as clang-tidy: clang-tidy-14 goes
    # with clang-14.
    clang = re.sub(r"clang-tidy", "clang++", os.path.basename(tidy))
    cache = cache_dir()
    tidy_id = b""
    if cache:
        version = subprocess.run([tidy, "--version"], stdout=subprocess.PIPE, check=True).stdout
        config = open(os.path.join(ROOT, ".clang-tidy"), "rb").read()
        tidy_id = version + b"\0" + config + b"\0"
        prune(cache)
    status = 0
    hits = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(check, tidy, build, cache, tidy_id, clang, entries[os.path.abspath(f)])
                   for f in files]
        for future in futures:
            clean, output, cached = future.result()
            sys.stdout.buffer.write(output)
            sys.stdout.flush()
            status |= not clean
            hits += cached
    if cache:
        print(f"lint: {hits} of {len(files)} files clean as before (cache {cache})")
    return status


if __name__ == "__main__":
    sys.exit(main())
