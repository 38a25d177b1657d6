#!/usr/bin/env bash
# Makes a release of the launcher from the commit checked out: the bundle built by the release
# preset with this version and the public key, packed, signed with minisign, and the feed's
# manifest (latest.json), laid out in FOLDER as the release feed serves them:
#
#   FOLDER/releases/download/v{V}/ember-crown-launcher-{V}-darwin-aarch64.app.tar.gz  (+ .minisig)
#   FOLDER/releases/download/v{V}/latest.json
#   FOLDER/releases/download/updater/latest.json      the manifest every launcher reads first
#   FOLDER/releases/latest/download/                  a copy of the newest release's files
#
#   tools/release.sh --version V --secret-key FILE --public-key FILE --out FOLDER
#                    [--base-url URL] [--next-public-key FILE] [--dry-run]
#                    [--build-dir DIR --allow-test-hooks]
#
#   --version V          the new version: 1 to 3 numbers, e.g. 0.2.0 or 0.2.0-rc1; newer than
#                        every release already in FOLDER
#   --secret-key FILE    the minisign secret key that signs (kept outside the repository)
#   --public-key FILE    its public half, built into the launcher: the next release must be
#                        signed with the same pair
#   --out FOLDER         the feed folder; upload it as it is
#   --base-url URL       the feed's address (https, ending in /); default: the build's
#                        EC_UPDATE_BASE
#   --next-public-key FILE  changing keys: the launcher of this release (still signed with the
#                        pair above) trusts this key instead; sign every later release with its pair
#   --dry-run            check everything and print what the release would be; build nothing
#   --build-dir DIR      with --allow-test-hooks, for tests only: use this configured build
#                        folder (one with test hooks) and accept uncommitted changes; such a
#                        release must never be published
#
# The notes are the version's section of CHANGELOG.md ("## [V]"), else its "## [Unreleased]"
# section, else none.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bundle_name="Ember Crown Launcher.app"
platform=darwin-aarch64

usage() { sed -n '2,31s/^# \{0,1\}//p' "$0"; }
die() {
  echo "release: $*" >&2
  exit 1
}

version="" secret_key="" public_key="" next_public_key="" out="" base_url="" build_dir=""
dry_run=0 test_hooks=0
while (($#)); do
  case "$1" in
    --version | --secret-key | --public-key | --next-public-key | --out | --base-url | --build-dir)
      [ $# -ge 2 ] || { usage >&2; die "$1 needs a value"; }
      case "$1" in
        --version) version=$2 ;;
        --secret-key) secret_key=$2 ;;
        --public-key) public_key=$2 ;;
        --next-public-key) next_public_key=$2 ;;
        --out) out=$2 ;;
        --base-url) base_url=$2 ;;
        --build-dir) build_dir=$2 ;;
      esac
      shift 2
      ;;
    --dry-run) dry_run=1; shift ;;
    --allow-test-hooks) test_hooks=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done
for required in version secret_key public_key out; do
  if [ -z "${!required}" ]; then
    usage >&2
    die "--${required//_/-} is missing"
  fi
done
if { [ -n "$build_dir" ] && ((!test_hooks)); } || { [ -z "$build_dir" ] && ((test_hooks)); }; then
  die "--build-dir and --allow-test-hooks go together, for tests only; a release is built by the release preset"
fi

# Debian's python3 (tools/install-deps.sh) when it is there: it starts at once.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
for tool in git cmake minisign tar gzip "$python" sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is missing (tools/install-deps.sh)"
done

# The work of this script that wants python: versions as the launcher reads them, the feed
# folder, the notes and the manifest.
helper() {
  "$python" - "$@" <<'PY'
import base64, datetime, glob, json, os, re, sys


def parse_version(text):
    """The launcher's rule: trimmed, leading "v"s removed, cut at the first "-" or "+", then one
    to three unsigned 32-bit decimal numbers separated by dots."""
    text = text.strip().lstrip("v")
    core = re.split(r"[-+]", text, maxsplit=1)[0]
    parts = core.split(".")
    if not 1 <= len(parts) <= 3 or not all(re.fullmatch(r"[0-9]+", p) for p in parts):
        return None
    numbers = [int(p) for p in parts]
    if any(n > 0xFFFFFFFF for n in numbers):
        return None
    return tuple(numbers + [0] * (3 - len(numbers)))


def is_prerelease(text):
    return "-" in text.split("+", 1)[0]


def is_newer(latest, current):
    l, c = parse_version(latest), parse_version(current)
    if l is None or c is None:
        return False
    if l != c:
        return l > c
    return is_prerelease(current) and not is_prerelease(latest)


def command_version(text):
    """The version as the release names it, or why it is not one."""
    version = text.strip().lstrip("v")
    if parse_version(version) is None:
        sys.exit(f"release: {text!r} is not a version the launcher reads "
                 "(1 to 3 numbers below 2^32, e.g. 0.2.0 or 0.2.0-rc1)")
    if not re.fullmatch(r"[0-9.]+([-+][0-9A-Za-z.+-]*)?", version):
        sys.exit(f"release: {text!r}: only letters, digits, '.', '+' and '-' may follow the numbers")
    print(version)


def command_newest(folder):
    """The newest version among the manifests already in the feed folder."""
    newest = None
    for path in sorted(glob.glob(os.path.join(folder, "releases", "*", "*", "latest.json"))):
        try:
            version = json.load(open(path, encoding="utf-8")).get("version")
        except (OSError, ValueError, AttributeError):
            sys.exit(f"release: {path} is not a release manifest")
        if not isinstance(version, str) or parse_version(version) is None:
            sys.exit(f"release: {path} names no version")
        version = version.strip().lstrip("v")
        if newest is None or is_newer(version, newest):
            newest = version
    print(newest or "")


def command_newer(latest, current):
    sys.exit(0 if is_newer(latest, current) else 1)


def command_notes(changelog, version):
    """The version's section of the changelog, else its "Unreleased" section, else nothing."""
    try:
        lines = open(changelog, encoding="utf-8").read().splitlines()
    except FileNotFoundError:
        return
    sections, current = {}, None
    for line in lines:
        heading = re.match(r"##(?!#)\s*\[?([^\]\s]+)\]?", line)
        if heading:
            current = heading.group(1).lower()
            if parse_version(current) is not None:
                current = current.lstrip("v")
            sections.setdefault(current, [])
        elif current is not None and not re.match(r"\[[^\]]+\]:\s", line):
            sections[current].append(line)
    for key in (version.lower(), "unreleased"):
        text = "\n".join(unwrap(sections.get(key, []))).strip()
        if text:
            print(text)
            return


def unwrap(lines):
    """Markdown's wrapped lines joined, as the launcher shows the notes with their line breaks:
    a line that starts no list item, heading or paragraph continues the one above it."""
    out = []
    for line in lines:
        text = line.strip()
        starts = not text or re.match(r"([-*+]|[0-9]+[.)])\s|#", text)
        if starts or not out or not out[-1].strip():
            out.append(line.rstrip())
        else:
            out[-1] += " " + text
    return out


def command_manifest(version, notes_file, url, signature_file, out):
    manifest = {"version": version}
    notes = open(notes_file, encoding="utf-8").read().strip()
    if notes:
        manifest["notes"] = notes
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    manifest["pub_date"] = now.strftime("%Y-%m-%dT%H:%M:%SZ")
    signature = base64.b64encode(open(signature_file, "rb").read()).decode()
    manifest["platforms"] = {"darwin-aarch64": {"url": url, "signature": signature}}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")


globals()["command_" + sys.argv[1]](*sys.argv[2:])
PY
}

# The version, the keys, the tree, the feed folder: everything that can refuse the release is
# checked before anything is built or written.
version=$(helper version "$version")

[ -f "$secret_key" ] && [ -r "$secret_key" ] || die "the secret key $secret_key is missing"
[ -f "$public_key" ] && [ -r "$public_key" ] || die "the public key $public_key is missing"
if [ -n "$next_public_key" ]; then
  [ -f "$next_public_key" ] && [ -r "$next_public_key" ] ||
    die "the next public key $next_public_key is missing"
fi
secret_real=$(realpath -- "$secret_key")
case "$secret_real/" in
  "$root"/*) die "the secret key $secret_key lies inside the repository: keep it outside" ;;
esac

if [ -n "$(git -C "$root" status --porcelain)" ]; then
  if ((test_hooks)); then
    echo "release: the work tree has uncommitted changes (accepted for a test release)" >&2
  else
    die "the work tree has uncommitted changes (git status): a release is made from a commit"
  fi
fi
commit_time=$(git -C "$root" log -1 --format=%ct)

out=$(realpath -m -- "$out")
case "$out/" in
  "$root"/*) die "the feed folder $out lies inside the repository: keep it outside (the next release needs a clean tree)" ;;
esac
newest=$(helper newest "$out")
if [ -n "$newest" ] && ! helper newer "$version" "$newest"; then
  die "$version is not newer than $newest, the newest release in $out"
fi
release_dir=$out/releases/download/v$version
[ ! -e "$release_dir" ] || die "$release_dir already exists"

if [ -z "$base_url" ]; then
  cache=${build_dir:-$root/build/release}/CMakeCache.txt
  if [ -f "$cache" ]; then
    base_url=$(sed -n 's/^EC_UPDATE_BASE:[A-Z]*=//p' "$cache")
  else
    base_url=$(sed -n 's/^set(EC_UPDATE_BASE "\(.*\)"$/\1/p' "$root/cmake/BuildInfo.cmake")
  fi
fi
[[ "$base_url" == */ ]] || base_url+=/
[[ "$base_url" =~ ^https://[^[:space:]\"\\]+$ ]] ||
  die "the feed's address must be https:// (the launcher installs only from https addresses): $base_url"

package=ember-crown-launcher-$version-$platform.app.tar.gz
url=${base_url}releases/download/v$version/$package

work=$(mktemp -d)
stage=""
created_out=0
cleanup() {
  rm -rf -- "$work"
  if [ -n "$stage" ]; then rm -rf -- "$stage"; fi
  if ((created_out)); then rmdir -- "$out" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The key pair: a probe signed with the secret key must verify with the public key. A key with
# a password makes minisign ask for it here, and once more for the package.
echo "probe" >"$work/probe"
minisign -S -s "$secret_key" -m "$work/probe" -x "$work/probe.minisig" -t "probe" >/dev/null ||
  die "minisign could not sign with $secret_key"
minisign -V -q -p "$public_key" -m "$work/probe" -x "$work/probe.minisig" >/dev/null 2>&1 ||
  die "$public_key is not the public half of $secret_key (a probe signed with it does not verify)"

helper notes "$root/CHANGELOG.md" "$version" >"$work/notes"

if ((dry_run)); then
  echo "release $version (dry run: nothing built or written)"
  echo "  package  $url"
  echo "  feed     ${base_url}releases/download/updater/latest.json"
  echo "  folder   $out"
  if [ -n "$next_public_key" ]; then echo "  trusts   $next_public_key from this release on"; fi
  if [ -s "$work/notes" ]; then
    echo "  notes:"
    sed 's/^/    /' "$work/notes"
  else
    echo "  notes:   none"
  fi
  exit 0
fi

[ -d "$out" ] || created_out=1
mkdir -p -- "$out"
stage=$(mktemp -d "$out/.release-$version.XXXXXX")

# The bundle, built with this version, feed address and key (the next one when keys change).
bundle_args=(--version "$version" --public-key "${next_public_key:-$public_key}" --base-url "$base_url"
  --out "$stage/root")
if [ -n "$build_dir" ]; then bundle_args+=(--build-dir "$build_dir"); fi
"$root/tools/bundle.sh" "${bundle_args[@]}" >&2
bundle=$stage/root/$bundle_name

# A release carries no test hooks, and no link that leads out of the bundle.
if ((!test_hooks)); then
  if [ -e "$bundle/Contents/MacOS/ember-crown-devserver" ] ||
    grep -rqa EC_UPDATE_CA "$bundle/Contents/MacOS"; then
    die "the bundle was built with test hooks: a release build never has them"
  fi
fi
while IFS= read -r -d '' link; do
  case "$(realpath -m -- "$link")/" in
    "$bundle"/*) ;;
    *) die "${link#"$stage/root/"} points outside the bundle" ;;
  esac
done < <(find "$bundle" -type l -print0)

# The package: the same bytes from the same commit (names sorted, one owner, the commit's time,
# modes without the packer's umask, no gzip name or time).
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$commit_time" \
  --mode=u+rwX,go+rX,go-w --hard-dereference --no-acls --no-xattrs --no-selinux \
  -C "$stage/root" "$bundle_name" | gzip -n -9 >"$stage/$package"

files=$stage/releases/download/v$version
mkdir -p -- "$files" "$stage/releases/download/updater" "$stage/releases/latest/download"
mv -- "$stage/$package" "$files/$package"
minisign -S -s "$secret_key" -m "$files/$package" -x "$files/$package.minisig" \
  -t "version:$version file:$package" >/dev/null || die "minisign could not sign $package"
minisign -V -q -p "$public_key" -m "$files/$package" -x "$files/$package.minisig" >/dev/null ||
  die "the package's signature does not verify with $public_key"
helper manifest "$version" "$work/notes" "$url" "$files/$package.minisig" "$files/latest.json"
cp -- "$files/latest.json" "$stage/releases/download/updater/latest.json"
cp -- "$files/$package" "$files/$package.minisig" "$files/latest.json" "$stage/releases/latest/download/"

# Into place, each step one rename: the release's own folder, the newest release's alias, and
# last the manifest every launcher reads first.
mkdir -p -- "$out/releases/download/updater" "$out/releases/latest"
mv -T -- "$files" "$release_dir"
if [ -e "$out/releases/latest/download" ]; then
  mv -T -- "$out/releases/latest/download" "$stage/previous-latest"
fi
mv -T -- "$stage/releases/latest/download" "$out/releases/latest/download"
mv -f -T -- "$stage/releases/download/updater/latest.json" "$out/releases/download/updater/latest.json"

echo "release $version"
echo "  $release_dir/$package"
echo "  sha256 $(sha256sum "$release_dir/$package" | cut -d' ' -f1)"
echo "  feed   ${base_url}releases/download/updater/latest.json"
