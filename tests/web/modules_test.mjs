// The worker's modules on bytes, in Node, without a browser, each folder
// of the worker and each format its own test file here, as the worker is
// laid out: partitions, the FAT check and its layout at the boundaries of
// the FAT types, the written sectors over a disk, each format in and out,
// the writer at its edges, the proof against copies changed where the new
// files were not given, zips and COMPRESS's files, and the words table.
// Images come from mtools, mkfs.fat and qemu-img, or are written byte by
// byte where no tool makes them. This runs every file, in one process, and
// counts their checks; each also runs alone.
//
//   node tests/web/modules_test.mjs
import fs from "node:fs";
import { checkCount, failureCount, work } from "./harness.mjs";
import "./worker/partitions_test.mjs";
import "./worker/fat/fat_test.mjs";
import "./worker/bytes/sectors_test.mjs";
import "./worker/formats/vhd_test.mjs";
import "./worker/archives/archives_test.mjs";
import "./shared/words_test.mjs";
import "./worker/disk_copy/disk_copy_test.mjs";
import "./worker/formats/vdi_test.mjs";
import "./worker/formats/vmdk_test.mjs";
import "./worker/formats/formats_test.mjs";
import "./worker/selection_test.mjs";

fs.rmSync(work, { recursive: true, force: true });
console.log(`${checkCount()} checks of the worker's modules: ${failureCount()} failures`);
if (failureCount() > 0) process.exitCode = 1;
