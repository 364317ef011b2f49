"""The Linux kernel's own ISO 9660 driver as a reader: a small QEMU guest boots
the host's Debian kernel with an initramfs of busybox and the few modules the
image needs, mounts each attached image read-only and lists what it sees.

The listing goes to the guest's second serial port, so that kernel messages
on the console cannot mix into it.  One guest reads many images: each is a
virtio disk named by its serial, and one of them can also be attached as an
IDE CD-ROM, which the kernel reads through sr and cdrom.
"""
import glob
import lzma
import os
import re
import struct
import subprocess

# What the guest needs beyond the kernel: virtio disks, the IDE CD-ROM, the
# file system, and the character set the mount may ask for.  Their
# dependencies come from modules.dep.
MODULES = ["virtio_pci", "virtio_blk", "ata_piix", "sr_mod", "cdrom", "isofs", "nls_utf8"]

# The options the tests mount with; "loud" has the driver say why it refuses a volume.
MOUNT_OPTIONS = "loud,ro"

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
for module in $(cat /modules/order); do
  insmod /modules/$module.ko || echo "insmod $module failed"
done
exec 3>/dev/ttyS1
# The IDE bus is scanned in the background; wait for the drive it was given.
if [ -n "$cdrom" ]; then
  tries=0
  while [ ! -b /dev/sr0 ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
fi
read_volume() {
  echo "== image $2" >&3
  dmesg -c >/dev/null
  if mount -t iso9660 -o $MOUNT_OPTIONS "$1" /mnt; then
    echo "== entries" >&3
    (cd /mnt && find . -exec stat -c '%f %s %Y %n' {} + >&3)
    echo "== sums" >&3
    (cd /mnt && find . -type f -exec sha256sum {} + >&3)
    umount /mnt
  else
    echo "== refused" >&3
  fi
  echo "== messages" >&3
  dmesg | grep -i isofs >&3
  echo "== end" >&3
}
for disk in /sys/block/vd*; do
  [ -e "$disk/serial" ] && read_volume /dev/${disk##*/} "$(cat $disk/serial)"
done
[ -n "$cdrom" ] && read_volume /dev/sr0 "$cdrom"
echo "== done" >&3
poweroff -f
""".replace("$MOUNT_OPTIONS", MOUNT_OPTIONS)


def version_key(release):
    return [int(x) if x.isdigit() else x for x in re.split(r"(\d+)", release)]


def kernel_release():
    """The newest kernel that has both its image in /boot and its modules."""
    releases = [os.path.basename(p)[len("vmlinuz-"):] for p in glob.glob("/boot/vmlinuz-*")]
    releases = [r for r in releases if os.path.exists(os.path.join("/lib/modules", r, "modules.dep"))]
    if not releases:
        raise RuntimeError("no kernel with modules: install linux-image-amd64")
    return max(releases, key=version_key)


def module_order(release):
    """The modules' files in an order where each comes after what it needs."""
    deps = {}
    with open(os.path.join("/lib/modules", release, "modules.dep")) as f:
        for line in f:
            path, _, needs = line.partition(":")
            deps[module_name(path)] = (path, [module_name(p) for p in needs.split()])
    order = []

    def take(name):
        if name in order:
            return
        if name not in deps:
            raise RuntimeError("kernel %s has no module %s" % (release, name))
        for need in deps[name][1]:
            take(need)
        order.append(name)

    for name in MODULES:
        take(name)
    return [(name, os.path.join("/lib/modules", release, deps[name][0])) for name in order]


def module_name(path):
    return os.path.basename(path).split(".ko")[0].replace("-", "_")


def cpio_newc(entries):
    """An uncompressed initramfs archive; entries are (name, mode, data)."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], 1):
        encoded = name.encode() + b"\0"
        fields = (ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0)
        out += b"070701" + b"".join(b"%08X" % x for x in fields) + encoded
        out += bytes(-len(out) % 4) + data
        out += bytes(-len(out) % 4)
    return bytes(out)


def build_initramfs(release, path):
    modules = module_order(release)
    entries = [(d, 0o40755, b"") for d in ("bin", "dev", "proc", "sys", "mnt", "modules")]
    with open("/bin/busybox", "rb") as f:
        entries.append(("bin/busybox", 0o100755, f.read()))
    entries.append(("init", 0o100755, INIT.encode()))
    entries.append(("modules/order", 0o100644, "".join(n + "\n" for n, _ in modules).encode()))
    for name, source in modules:
        with open(source, "rb") as f:
            data = f.read()
        if source.endswith(".xz"):
            data = lzma.decompress(data)
        entries.append(("modules/%s.ko" % name, 0o100644, data))
    with open(path, "wb") as f:
        f.write(cpio_newc(entries))


def has_pvh_entry(elf):
    """Whether an ELF kernel carries the note that lets QEMU start it through
    the PVH entry, without the decompressor."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2:
        return False
    phoff, = struct.unpack_from("<Q", elf, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x36)
    for i in range(phnum):
        kind, _, offset, _, _, filesz = struct.unpack_from("<IIQQQQ", elf, phoff + i * phentsize)
        if kind != 4:  # PT_NOTE
            continue
        at, end = offset, offset + filesz
        while at + 12 <= end:
            namesz, descsz, note = struct.unpack_from("<III", elf, at)
            name = elf[at + 12:at + 12 + namesz].rstrip(b"\0")
            if name == b"Xen" and note == 18:  # XEN_ELFNOTE_PHYS32_ENTRY
                return True
            at += 12 + (namesz + 3) // 4 * 4 + (descsz + 3) // 4 * 4
    return False


def extract_elf(bzimage, path):
    """The uncompressed kernel inside a bzImage, found through the setup
    header's payload fields; False when it is not one QEMU can start."""
    with open(bzimage, "rb") as f:
        image = f.read()
    try:
        if image[0x202:0x206] != b"HdrS" or struct.unpack_from("<H", image, 0x206)[0] < 0x208:
            return False
        protected = ((image[0x1f1] or 4) + 1) * 512
        offset, length = struct.unpack_from("<II", image, 0x248)
        payload = image[protected + offset:protected + offset + length]
        elf = lzma.LZMADecompressor().decompress(payload) if payload[:6] == b"\xfd7zXZ\0" else None
    except (lzma.LZMAError, struct.error):
        return False
    if not elf or not has_pvh_entry(elf):
        return False
    with open(path, "wb") as f:
        f.write(elf)
    return True


def accelerator():
    # /dev/kvm alone is no promise: a nested implementation may fail to run
    # the kernel.  Only a loaded host module says the hardware one is there.
    if (os.path.exists("/sys/module/kvm_intel") or os.path.exists("/sys/module/kvm_amd")) \
            and os.access("/dev/kvm", os.R_OK | os.W_OK):
        return ["-accel", "kvm", "-cpu", "host"]
    return ["-accel", "tcg"]


class Volume:
    """What the guest saw on one image."""

    def __init__(self):
        self.mounted = False
        self.entries = {}  # path -> (directory, size, mtime as epoch seconds)
        self.digests = {}  # path -> sha256
        self.messages = []  # the driver's lines in the kernel log


def parse_listing(listing):
    volumes = {}
    volume = section = None
    done = False
    for line in listing.replace("\r", "").split("\n"):
        if line.startswith("== "):
            word, _, tag = line[3:].partition(" ")
            if word == "image":
                volume = volumes[tag] = Volume()
            elif word == "done":
                done = True
            elif word == "entries":
                volume.mounted = True
            section = word
        elif line and section == "entries":
            mode, size, mtime, path = line.split(" ", 3)
            if path != ".":
                volume.entries[path[2:]] = (int(mode, 16) & 0o170000 == 0o040000, int(size), int(mtime))
        elif line and section == "sums":
            digest, path = line.split("  ", 1)
            volume.digests[path[2:]] = digest
        elif line and section == "messages":
            volume.messages.append(line)
    return volumes, done


class Guest:
    """The kernel, its initramfs and the way to start it, prepared once in
    work and then used for any number of guests."""

    def __init__(self, work):
        self.work = work
        self.release = kernel_release()
        self.initramfs = os.path.join(work, "initramfs-%s.cpio" % self.release)
        build_initramfs(self.release, self.initramfs)
        bzimage = "/boot/vmlinuz-" + self.release
        elf = os.path.join(work, "vmlinux-%s" % self.release)
        # Started through its PVH entry the kernel skips its own decompression,
        # which under emulation is half of the boot.
        self.kernel = elf if extract_elf(bzimage, elf) else bzimage

    def read(self, images, cdrom=None, name="guest"):
        """Reads each image in images (tag -> path), and the image cdrom names
        again as an IDE CD-ROM under the tag "cdrom"; returns tag -> Volume."""
        console = os.path.join(self.work, name + ".console")
        listing = os.path.join(self.work, name + ".listing")
        args = ["qemu-system-x86_64"] + accelerator() + [
            "-machine", "pc", "-m", "256", "-nodefaults", "-display", "none", "-no-reboot",
            "-kernel", self.kernel, "-initrd", self.initramfs,
            "-append", "console=ttyS0 panic=-1 loglevel=4" + (" cdrom=cdrom" if cdrom else ""),
            "-serial", "file:" + console, "-serial", "file:" + listing]
        for i, (tag, path) in enumerate(sorted(images.items())):
            args += ["-drive", "file=%s,format=raw,if=none,readonly=on,id=d%d" % (path, i),
                     "-device", "virtio-blk-pci,drive=d%d,serial=%s" % (i, tag)]
        if cdrom:
            args += ["-drive", "file=%s,format=raw,if=ide,media=cdrom,readonly=on" % cdrom]
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        with open(listing, "rb") as f:
            volumes, done = parse_listing(f.read().decode("latin-1"))
        if r.returncode != 0 or not done:
            with open(console, "rb") as f:
                tail = f.read().decode("latin-1")[-3000:]
            raise RuntimeError("the guest did not finish (qemu status %d): %s\n%s"
                               % (r.returncode, r.stdout.decode("latin-1"), tail))
        return volumes
