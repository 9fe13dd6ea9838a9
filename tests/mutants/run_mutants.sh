#!/usr/bin/env bash
# The mutation check: removes one error check or safety step at a time from
# a copy of the sources, rebuilds, and runs the tests that cover that code:
# ctest (the fault injection among them) for the host and the in-memory platform,
# the DOSBox tests for DOS, the end-to-end tests under wine for Windows, the
# page's module tests in Node for the page's door for disks and archives.
# Every suite must first pass on the unchanged copy; then every mutant must
# make a test fail. A mutant that does not build (warnings aside) is a fault
# of this list, and a suite that cannot run its tests on a mutant (a tool
# missing, a time limit) proves nothing: either fails the check too.
#
#   tests/mutants/run_mutants.sh [SUITE...]   host, dos, wine, web; default: all four
#
# Checks left out on purpose, each with why no test can see it removed:
# - the C library's fwrite count: a short fwrite sets the stream's error
#   flag too, which close checks, and the run says the same either way;
# - the C library's fflush before close: the streams are unbuffered, so
#   nothing waits in them;
# - the DOS read and close results and its same-file answer: DOSBox serves
#   files from the host, where neither fails, and shows no second names;
# - the fdopen failure paths on POSIX and Windows: fdopen of a descriptor
#   just opened for writing cannot fail.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib.sh
. "$root/tests/lib.sh"
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(host dos wine web)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What the tests leave in a temporary folder when a mutant stops one
# early (a crash skips its cleanup) goes with this script's own. Like
# /tmp it is open to every user, as the DOS tests run DOSBox as nobody
# for a read-only target, and the way to it is too.
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
chmod 711 "$work"
chmod 1777 "$TMPDIR"

# suite | file | the code as it stands | the code without the check
# Fields are apart by " | "; "\n" in the code stands for a line break.
mutants=(
  # The run: every branch on a failed call, and the same-file guard.
  "host | engine/conversion.cpp | if (!platform::open_for_reading(source.found.text.data(), opened)) return failure_kind::cannot_open; | (void)platform::open_for_reading(source.found.text.data(), opened);"
  "host | engine/conversion.cpp | source.identified ? console_stream_of(run, source.identity) : failure_kind::cannot_open | console_stream_of(run, source.identity)"
  "host | engine/conversion.cpp | if (!platform::open_for_writing(written.found.text.data(), opened)) {\n        platform::note_complete();\n        return {failure_kind::cannot_open, index, 0};\n    } | (void)platform::open_for_writing(written.found.text.data(), opened);"
  "host | engine/conversion.cpp | written.identified ? console_stream_of(run, written.identity) : failure_kind::cannot_open | console_stream_of(run, written.identity)"
  "host | engine/conversion.cpp | if (!is_same_file_as(run.files[k], written.identity)) continue; | continue;"
  # A run that stopped says why: on standard error even where it is a
  # target, on standard output where standard error is a source.
  "host | engine/conversion.cpp | platform::unmute_console(platform::console::err); | (void)0;"
  "host | engine/conversion.cpp | if (out_file == NOT_A_RUN_FILE) return platform::console::out; | (void)out_file;"
  # A target cut short by its source is never named where it has no name yet.
  "host | engine/conversion.cpp | if (platform::NEW_FILES_NAMED_WHEN_WHOLE && read_failed) { | if (false) {"
  "host | engine/conversion.cpp | platform::mute_console(stream); | (void)stream;"
  "host | engine/conversion.cpp | platform::take_back(opened); | (void)opened;"
  "host | engine/conversion.cpp | if (run.console_is_file[0] && platform::same_file(identity, run.console_identities[0])) { | if (false) {"
  "host | engine/conversion.cpp | if (run.console_is_file[1] && platform::same_file(identity, run.console_identities[1])) { | if (false) {"
  "host | platform/posix/signals.cpp |         fill_closed_descriptor(); |         (void)open(\"/dev/null\", O_RDWR);"
  "host | platform/posix/files.cpp | [type](std::uint32_t magic) { return magic == type; }); | [type](std::uint32_t magic) { return magic == type && false; });"
  "host | platform/posix/files.cpp | descriptor = open(path_of_descriptor(place).data(), | descriptor = open(name, O_NONBLOCK |"
  "host | engine/conversion.cpp | if (known.identified) return platform::same_file(known.identity, identity); | if (known.identified) return false;"
  "host | engine/conversion.cpp | return platform::identify_name(known.found.text.data(), by_name) &&\n           platform::same_file | return known.identified &&\n           platform::same_file"
  "host | engine/conversion.cpp | if (result.kind == failure_kind::none && !platform::truncate(opened)) result.kind = failure_kind::cannot_open; | if (result.kind == failure_kind::none) (void)platform::truncate(opened);"
  "host | engine/conversion.cpp | if (result.kind == failure_kind::none && !platform::truncate(opened)) result.kind = failure_kind::cannot_open; | "
  "host | engine/conversion.cpp | note_incomplete(written.given, target); | "
  "host | engine/conversion.cpp | read_failed = true;\n            break;\n        }\n        if (got == 0) break; | break;\n        }\n        if (got == 0) break;"
  "host | engine/conversion.cpp | if (!platform::read(source, &beyond, 1, got)) return failure_kind::cannot_read; | (void)platform::read(source, &beyond, 1, got);"
  "host | engine/conversion.cpp | if (got != 0) return failure_kind::too_large; | "
  "host | engine/conversion.cpp | if (!platform::close(source)) loaded = failure_kind::cannot_read; | (void)platform::close(source);"
  "host | engine/conversion.cpp | if (!closed || !block_written) return | if (!closed) return"
  "host | engine/conversion.cpp | if (!closed || !block_written) return | if (!block_written) return"
  "host | engine/conversion.cpp | if (opened.kind != failure_kind::none) return opened; | if (opened.kind == failure_kind::cannot_open) return opened;"
  "host | engine/conversion.cpp | if (!platform::read(source, buffer.data(), buffer.size(), got)) {\n        (void)platform::close(source);  // only read from | if (false) {\n        (void)platform::close(source);  // only read from"
  "host | engine/conversion.cpp | if (opened.kind != failure_kind::none) {\n        (void)platform::close(source); | if (opened.kind == failure_kind::cannot_open) {\n        (void)platform::close(source);"
  "host | engine/conversion.cpp | written = false;\n            break; | break;"
  "host | engine/conversion.cpp | read_failed = true;\n            break;\n        }\n    }\n    // At the source's end | break;\n        }\n    }\n    // At the source's end"
  "host | engine/conversion.cpp | written = platform::close(target) && written; | written = (platform::close(target), written);"
  "host | engine/conversion.cpp | read_failed = !platform::close(source) || read_failed; | read_failed = (platform::close(source), read_failed);"
  "host | engine/failure_words.cpp | if (failure.kind == failure_kind::none) return 0; | return 0;"
  # The search: every replacement reclassifies the keys it may have
  # changed, matches may overlap, a class that leaves the list is scanned
  # without it, from where it left. The engine's differential tests
  # against the plain scan must see each.
  "host | engine/patch_engine.cpp | if (now != class_of(index, was(at), was(at + 1))) reclassify | if (now != class_of(index, was(at), bytes[at + 1])) reclassify"
  "host | engine/patch_engine.cpp | for (std::size_t at = offset == 0 ? 0 : offset - 1; at < end; ++at) { | for (std::size_t at = offset; at < end; ++at) {"
  "host | engine/patch_engine.cpp | (void)scan_unlisted(index, image, entry, offset + 1);  // applied already, whatever it finds | "
  "host | engine/patch_engine.cpp | c == 0 || index.left[c] ? scan_unlisted | c == 0 ? scan_unlisted"
  "host | engine/patch_engine.cpp | next = first_hit_from(index, offset + 1 + key); | next = first_hit_from(index, offset + 2 + key);"
  # The C library's files.
  "host | platform/libc/files.cpp | return std::fclose(opened.stream) == 0 && flushed && named; | return (std::fclose(opened.stream), flushed && named);"
  "host | platform/libc/files.cpp | (flushed && name_made_file(opened.stream, opened.name_at_close)) | (name_made_file(opened.stream, opened.name_at_close))"
  "host | platform/libc/files.cpp | return std::ferror(stream) == 0; | return true;"
  # POSIX: truncation, identities, the signals, the closed-stream placeholders.
  "host | platform/posix/files.cpp | return ftruncate(fileno(stream), 0) == 0; | return true;"
  "host | platform/posix/files.cpp | if (fstat(fileno(stream), &status) != 0) return false; | (void)fstat(fileno(stream), &status);"
  "host | platform/posix/files.cpp | return first.device == second.device && first.inode == second.inode; | return false;"
  "host | platform/posix/signals.cpp | (void)std::signal(SIGPIPE, SIG_IGN); | "
  "host | platform/posix/signals.cpp | (void)std::signal(SIGXFSZ, SIG_IGN); | "
  "host | platform/posix/signals.cpp | const int placeholder = open(\"/dev/null\", O_RDWR); | const int placeholder = -1;"
  # POSIX: regular files only, no open waits but for a lease, and an
  # interruption names the target it leaves not whole, and that one only.
  "host | platform/posix/files.cpp | S_ISREG(status.st_mode) && !on_pseudo_file_system(descriptor); | !on_pseudo_file_system(descriptor);"
  "host | platform/posix/files.cpp | if (descriptor != -1) note_made(descriptor, name); | "
  "host | platform/posix/files.cpp | hold_interruptions();\n    const int descriptor | const int descriptor"
  "host | platform/libc/files.cpp | if (cut && opened.name_at_close == nullptr) note_cut(); | "
  "host | platform/libc/files.cpp | hold_interruptions();\n    const bool cut | const bool cut"
  "host | engine/conversion.cpp | if (block_written) platform::note_complete(); | "
  "host | engine/conversion.cpp | if (written && !read_failed) platform::note_complete(); | "
  "host | platform/posix/signals.cpp | if (target.step != interruption_step::nothing) (void)!::write(STDERR_FILENO, target.line.data(), target.line.size()); | "
  "host | platform/posix/files.cpp | unnamed = descriptor != -1; | unnamed = false;"
  "host | platform/posix/signals.cpp | {SIGINT, SIGTERM, SIGHUP, SIGQUIT}; | {SIGINT, SIGTERM};"
  # The in-memory platform: a write short of room fails; a missing file cannot be opened.
  "host | platform/memory/files.cpp | return !failed && taken == count; | return !failed;"
  "host | platform/memory/files.cpp | if (found == nullptr || found->open) return false; | if (found != nullptr && found->open) return false;"
  # DOS: the write count, truncation, the memory check at start-up.
  "dos | platform/dos/files.cpp | if (!dos::int21(r) || r.ax != asked) return false; | if (!dos::int21(r)) return false;"
  "dos | platform/dos/files.cpp | dos::registers r{0x4000, static_cast<std::uint16_t>(opened.handle), 0, 0, 0, 0};\n    return dos::int21(r); | return true;"
  "dos | platform/dos/start.cpp | jae 1f | jmp 1f"
  # Windows: the same-file answer and truncation.
  "wine | platform/windows/files.cpp | return same_volume && first.index_high == second.index_high && | return false &&"
  "wine | platform/windows/files.cpp | return _chsize(_fileno(stream), 0) == 0; | return true;"
  # Wine's handle for a stream the shell sent into a file knows its index alone.
  "wine | platform/windows/files.cpp |  || identify_index_only(handle, identity)) | )"
  # The page's door: every claim of a sector checked, the FAT type by its
  # count, every change of a copy against what the new files were given.
  "web | web/worker/partitions.js | if (overlap !== null) problems.unshift({ code: OVERLAP, facts: overlap }); | if (false) problems.unshift({ code: OVERLAP, facts: overlap });"
  "web | web/worker/partitions.js | if (record >= end) { | if (false) {"
  "web | web/worker/partitions.js | if (start < extended.start || start + drive.count > end) { | if (false) {"
  "web | web/worker/partitions.js | if (!inside) return null; | return null;"
  "web | web/worker/formats/vhd.js | if (overlap !== null) problems.push({ code: OVERLAP, facts: { ...overlap, inFile: true } }); | if (false) problems.push({ code: OVERLAP, facts: { ...overlap, inFile: true } });"
  "web | web/worker/formats/vhd.js | if (at < tablesEnd) early | if (false) early"
  "web | web/worker/formats/vhd.js | if (!layout.checksumRight) problems.push | if (false) problems.push"
  "web | web/worker/formats/vhd.js | if (!sameBytes(await readRange(0, FOOTER), footer)) problems.push | if (false) problems.push"
  "web | web/worker/fat/fat_volume.js | (clusters < FAT12_BELOW ? 12 | (clusters <= FAT12_BELOW ? 12"
  "web | web/worker/fat/fat_volume.js | clusters < FAT16_BELOW ? 16 | clusters <= FAT16_BELOW ? 16"
  "web | web/worker/fat/fat_volume.js | if (fat32Fields && bits !== 32) { | if (false) {"
  "web | web/worker/fat/fat_volume.js | free += freeCount(fat, layout, start, to) - freeCount(was.fat, layout, start, to); | free += 0 * start;"
  "web | web/worker/fat/fat_volume.js | const differ = copies.some( | const differ = false && copies.some("
  "web | web/worker/fat/fat_volume.js | differ = !sameBytes(piece, fat.subarray(from, from + piece.length)); | differ = false;"
  "web | web/worker/fat/fat_volume.js | for (let from = 0; from < length && !differ; from += FAT_PIECE) { | for (let from = 0; from < FAT_PIECE && !differ; from += FAT_PIECE) {"
  # The FATs read before the check: bytes of their own, only what the
  # pieces cover, never more than the most held.
  "web | web/worker/bytes/sectors.js | out.set(piece.bytes.subarray(start, start + take), at - offset); | if (take === length) return piece.bytes.subarray(start, start + take);\n      out.set(piece.bytes.subarray(start, start + take), at - offset);"
  "web | web/worker/bytes/sectors.js | if (piece === undefined || piece.from > at) return readRange(offset, length); | if (piece === undefined) return readRange(offset, length);"
  "web | web/worker/formats/containers.js | <= MOST_AHEAD ? ranges : []; | >= 0 ? ranges : [];"
  # A VMDK snapshot read only over the parent it was made on; a copy whose
  # content differs gets a new CID, and changes nothing else of its
  # descriptor.
  "web | web/worker/formats/vmdk.js | if (backing !== null && backing.cid !== parentCid) | if (false)"
  "web | web/worker/formats/vmdk.js | if (container.disk.written.size > 0 && fields.cidAt !== null) { | if (false) {"
  "web | web/worker/formats/vmdk.js | if (was[k] !== now[k] && !inCid) return | if (false) return"
  "web | web/worker/formats/vmdk.js | if (container.showsThrough(b)) { | if (false) {"
  # A differencing disk chosen with its parent converts neither; a VDI
  # copy whose content differs is a new modification.
  "web | web/worker/run_selection.js | if (refused !== undefined) return | if (false) return"
  "web | web/worker/formats/vdi.js | if (container.disk.written.size > 0) { | if (false) {"
  # A GPT table is read only where its CRC-32 holds.
  "web | web/worker/partitions.js | if (crc32(entries.subarray(0, count * size)) !== h.getUint32(88, true)) return null; | if (false) return null;"
  # A read the page makes for the worker: its failure is the browser's,
  # and a fault of the page's own is never taken for one.
  "web | web/shared/channel.js | if (failed === undefined) answer?.resolve(buffer); | if (true) answer?.resolve(buffer);"
  "web | web/worker/bytes/sectors.js | if (!(error instanceof DOMException)) throw error; | if (false) throw error;"
  "web | web/worker/fat/fat_writer.js | [...new Set([first, last].map( | [...new Set([first].map("
  "web | web/worker/fat/fat_writer.js | for (const [at, bytes] of before) fat.set(bytes, at); | void before;"
  "web | web/worker/disk_copy/proof.js | if (!part.bytes && (part.from !== part.at | if (false && (part.from !== part.at"
  "web | web/worker/disk_copy/proof.js | if (sameBytes(was, now)) return null; | return null;"
  "web | web/worker/disk_copy/proof.js | return theWrites(c) && ownedNow(c); | return theWrites(c);"
  "web | web/worker/disk_copy/proof.js | if (!theWrites(c) || !(ownedNow(c) | if (!(ownedNow(c)"
  "web | web/worker/disk_copy/proof.js | if (r < reserved) return bits === 32 && r === before.fsInfoSector; | if (r < reserved) return true;"
  "web | web/worker/disk_copy/open_and_write.js | if (found.length > 1) { | if (false) {"
  "web | web/worker/archives/archive.js | if (records.length !== count) return | if (false) return"
  "web | web/worker/formats/block_map.js | if (was !== null && (now === null || !before.sharedBlock?.(b))) | if (false)"
  "web | web/worker/formats/block_map.js | if (!owner.judged) return | if (false) return"
  "web | web/worker/formats/block_map.js | for (const b of mergedInOrder(before.mapped, after.mapped)) { | for (const b of before.mapped) {"
  "web | web/worker/formats/vdi.js | return same ? null : | return true ? null :"
  "web | web/worker/formats/qcow2.js | if (overlap === null && countsDiffer()) problems | if (false) problems"
  "web | web/worker/formats/qcow2.js | if (old !== count && !fresh && | if (false && !fresh &&"
  "web | web/worker/formats/vmdk.js | if (redundant !== null && primary.some( | if (false && primary.some("
  "web | web/worker/archives/szdd.js | if (made < length) return { failure: { code: SZDD_ENDS_EARLY } }; | if (false) return { failure: { code: SZDD_ENDS_EARLY } };"
  "web | web/worker/archives/szdd.js | if (made > length && | if (false &&"
  "web | web/worker/formats/qcow2.js | if (backing !== null && fields.backingFormat !== undefined && | if (false &&"
  "web | web/worker/archives/bundle.js | if (last !== undefined && last.end > start) { | if (false) {"
  "web | web/worker/archives/bundle.js | && !lengths.has(length); | ;"
  "web | web/worker/formats/qcow2.js |   await markWritten(bitmaps, container.disk.written, |   if (false) await markWritten(bitmaps, container.disk.written,"
  "web | web/worker/formats/qcow2.js |     if (host !== null && !shared(host)) {\n      writes.push([host, | if (false) {\n      writes.push([host,"
  # A cluster a snapshot holds too is copied, never written; a zstd frame
  # is measured before it is decompressed; a child is read only over the
  # parent it was made over.
  "web | web/worker/formats/qcow2.js |     if (at !== null && !shared(at)) { |     if (at !== null) {"
  "web | web/worker/formats/qcow2.js | return length === null ? null : fzstd.decompress(packed.subarray(0, length)); | return fzstd.decompress(packed);"
  "web | web/worker/formats/vhd.js | sameBytes(backing.identity, header.subarray(40, 56)) && | true &&"
  "web | web/worker/archives/stored_zip.js | const flags = file.utf8 ? UTF8_NAMES : 0; | const flags = 0;"
  "web | web/worker/formats/vmdk.js | if (bytes.length !== expected || | if ("
  "web | web/worker/formats/vmdk.js | || adler32(bytes) !== view(packed).getUint32(length - 4, false)) { | ) {"
  "web | web/worker/formats/qcow2.js | return moved ? null : | return true ? null :"
  "web | web/worker/formats/qcow2.js | setCount(bytes, c % perRefBlock, refBits, countAt(bytes, c % perRefBlock, refBits) - 1); | void bytes;"
)

wanted() {
  local suite=$1 s
  for s in "${suites[@]}"; do [ "$s" = "$suite" ] && return 0; done
  return 1
}

# A copy of the sources as they are, uncommitted changes included, with
# each build the chosen suites need, configured and built once.
src=$work/src
mkdir "$src"
# A mutant may leave a variable or a parameter unused; that warning is not
# what the check is about, so the copies build without warnings as errors.
unset CI
(cd "$root" && git ls-files -z | tar --null -T - -cf -) | (cd "$src" && tar -xf -)
quiet() { "$@" >"$work/build.log" 2>&1 || { cat "$work/build.log"; return 1; }; }
echo "building the unchanged sources"
# The web suite alone needs no C++ build: it runs the page's modules in Node.
if wanted host || wanted dos || wanted wine; then (cd "$src" && quiet cmake --workflow --preset test); fi
if wanted dos; then (cd "$src" && quiet cmake --workflow --preset dos); fi
if wanted wine; then
  (cd "$src" && quiet cmake --workflow --preset mingw)
  wine_prefix
fi
# The page's module tests read zips with the library the page bundles.
if wanted web; then ln -s "$root/web/node_modules" "$src/web/node_modules"; fi

# Runs the suite's tests on the copy as it is now: 0 when they pass, 1 when
# a test failed, 2 when the copy does not build, 3 when the suite could not
# run at all (a tool missing, a test skipped for one, a time limit), which
# says nothing of the mutant.
run_suite() {
  case $1 in
    host)
      cmake --build "$src/build/default" >"$work/build.log" 2>&1 || return 2
      # The fault injection takes longest: last, and only when the rest pass.
      ctest --test-dir "$src/build/default" -j "$(nproc)" --stop-on-failure -E FaultInjection -LE page >"$work/test.log" 2>&1 ||
        { ran_tests; return; }
      ctest --test-dir "$src/build/default" -R FaultInjection >"$work/test.log" 2>&1 || { ran_tests; return; }
      # A skipped fault injection (77: no strace) proves nothing.
      ! grep -q "Skipped" "$work/test.log" || return 3
      ;;
    dos)
      cmake --build "$src/build/dos" >"$work/build.log" 2>&1 || return 2
      local status=0
      timeout 900 "$src/tests/dos/run_dos_tests.sh" "$src/build/dos" "$src/build/default" >"$work/test.log" 2>&1 || status=$?
      case $status in 0) ;; 1) return 1 ;; *) return 3 ;; esac
      ;;
    wine)
      cmake --build "$src/build/mingw" >"$work/build.log" 2>&1 || return 2
      (cd "$src" && ctest --preset wine --stop-on-failure) >"$work/test.log" 2>&1 || { ran_tests; return; }
      ;;
    web)
      local module
      while IFS= read -r -d '' module; do
        node --check "$module" >"$work/build.log" 2>&1 || return 2
      done < <(find "$src/web/page" "$src/web/shared" "$src/web/worker" -name '*.js' -print0)
      local status=0
      # One failed check is enough: the first ends the tests.
      FIRST_FAILURE_ENDS=1 timeout 300 node "$src/tests/web/modules_test.mjs" >"$work/test.log" 2>&1 || status=$?
      grep -qE "checks of the worker's modules|the tests ended at their first failure" "$work/test.log" || return 3
      [ "$status" -eq 0 ] || return 1
      ;;
  esac
  return 0
}

# After a ctest run that did not pass: 1 when a test ran and failed, 3 when
# none could run.
ran_tests() {
  grep -qE "tests? failed out of [1-9]" "$work/test.log" && return 1
  return 3
}

# Each suite must pass on the unchanged copy first: a kill means something
# only where the same tests were seen green.
for suite in "${suites[@]}"; do
  status=0
  run_suite "$suite" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "The $suite suite does not pass on the unchanged sources (status $status): no mutant can be judged" >&2
    tail -n 30 "$work/test.log" >&2
    exit 1
  fi
  echo "the $suite suite passes on the unchanged sources"
done

total=0 killed=0 broken=0 unrun=0
for row in "${mutants[@]}"; do
  suite=${row%% | *}
  rest=${row#* | }
  file=${rest%% | *}
  rest=${rest#* | }
  original=${rest%% | *}
  mutated=${rest#* | }
  [ "$mutated" = "$rest" ] && mutated=""
  wanted "$suite" || continue
  total=$((total + 1))
  cp "$src/$file" "$work/saved"
  if ! FROM=$original TO=$mutated perl -0777 -i -pe '
      BEGIN { ($from, $to) = map { s/\\n/\n/gr } @ENV{qw(FROM TO)} }
      $count = () = /\Q$from\E/g;
      die "found $count times\n" if $count != 1;
      s/\Q$from\E/$to/;' "$src/$file"; then
    echo "BROKEN: $file: the code of a mutant is not there once: $original" >&2
    broken=$((broken + 1))
    continue
  fi
  status=0
  run_suite "$suite" || status=$?
  case $status in
    1) killed=$((killed + 1)); printf 'killed   %-5s %s: %s\n' "$suite" "$file" "$original" ;;
    2) broken=$((broken + 1)); echo "BROKEN: $file: a mutant does not build: $original" >&2; tail -n 20 "$work/build.log" >&2 ;;
    3) unrun=$((unrun + 1)); echo "UNRUN: $suite could not run its tests on the mutant: $original" >&2; tail -n 20 "$work/test.log" >&2 ;;
    *) printf 'SURVIVED %-5s %s: %s\n' "$suite" "$file" "$original" >&2 ;;
  esac
  cp "$work/saved" "$src/$file"
done
echo "$killed of $total mutants killed"
[ "$killed" -eq "$total" ] && [ "$broken" -eq 0 ] && [ "$unrun" -eq 0 ]
