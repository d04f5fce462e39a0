#!/usr/bin/env python3
"""Renders the finish fixtures with their QR view open and reads each code back from the picture:
the overlay must draw the code so that a phone camera can scan it, in both looks."""
import json, os, shutil, subprocess, sys, tempfile

screens, fixtures = sys.argv[1], sys.argv[2]
if not shutil.which("zbarimg"):
    print("zbarimg is not installed (zbar-tools)")
    sys.exit(77)
with open(fixtures, encoding="utf-8") as f:
    shots = [fx for fx in json.load(f) if fx["props"].get("finish_qr_open")]
if not shots:
    sys.exit("no fixture opens the QR view")
failed = False
with tempfile.TemporaryDirectory() as out:
    subprocess.run([screens, out, fixtures], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for fx in shots:
        p = fx["props"]
        k = p["finish_qr_index"]
        want = ("ton://transfer/" + p["finish_wallet_address"]) if k < 0 else p["finish_links"][k]["url"]
        got = subprocess.run(["zbarimg", "-q", "--raw", os.path.join(out, fx["name"] + ".png")],
                             capture_output=True, text=True).stdout.strip()
        print(f"{fx['name']}: {got!r}")
        if got != want:
            print(f"  expected {want!r}")
            failed = True
sys.exit(1 if failed else 0)
