#!/usr/bin/env node
// Independent readers and writers of Steam's KeyValues files, for cross-checks from the tests.
//   read-binary <file>          prints the binary file as JSON
//   write-binary <json> <file>  writes the JSON object as a binary file
//   read-text <file>            prints the text file as JSON
//   shortcut-hash <text>        prints the 64-bit shortcut id of a text
"use strict";
const fs = require("fs");
const path = require("path");
const bin = require(path.join(__dirname, "node_modules", "steam-binary-vdf"));
const text = require(path.join(__dirname, "node_modules", "@node-steam", "vdf"));

const [cmd, a, b] = process.argv.slice(2);
switch (cmd) {
  case "read-binary":
    process.stdout.write(JSON.stringify(bin.readVdf(fs.readFileSync(a))));
    break;
  case "write-binary":
    fs.writeFileSync(b, bin.writeVdf(JSON.parse(fs.readFileSync(a, "utf-8"))));
    break;
  case "read-text":
    process.stdout.write(JSON.stringify(text.parse(fs.readFileSync(a, "utf-8"))));
    break;
  case "shortcut-hash":
    process.stdout.write(bin.getShortcutHash(a));
    break;
  default:
    process.stderr.write("unknown command " + cmd + "\n");
    process.exit(2);
}
