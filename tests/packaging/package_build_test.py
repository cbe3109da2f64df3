"""A package build gives a hardened package or none.

- A build folder configured without a build type compiles and links the packaged programs with optimisation and
  every one of Debian's hardening flags; one whose objects are not hardened (Debug, -DZORV_HARDENING=OFF) has a
  `package` target that refuses, says how to configure a build folder that makes packages, and leaves no package.
- make-packages given an install tree whose program lacks the hardening fails and leaves no package, not even
  one an earlier run left in the same folder.
- With --rebuild, a fresh build folder configured without a build type makes its packages for real (a whole second
  build of the program, too slow for every test run) and lintian finds them hardened.

    python3 package_build_test.py [--rebuild] SOURCE_DIR STAGE VERSION"""
import concurrent.futures
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print(f"FAIL {message}", flush=True)


def package_names(version):
    return (f"zorv-files_{version}_amd64.deb", f"zorv-files-{version}-linux-x86_64.tar.gz")


def debian_hardening():
    """The hardening flags Debian's own packages are built with: (compile flags, link flags)."""
    env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")

    def get(kind):
        flags = subprocess.run(["dpkg-buildflags", "--get", kind], env=env, capture_output=True, text=True,
                               check=True).stdout.split()
        return [flag for flag in flags if not re.match(r"-g|-O|-f(file|debug|macro)-prefix-map=", flag)]

    return get("CPPFLAGS") + get("CXXFLAGS"), get("LDFLAGS")


def configure(source_dir, tree, options):
    """A build folder of the source, configured only (the tests and benchmarks left out: they ship nowhere)."""
    return subprocess.run(["cmake", "-S", source_dir, "-B", tree, "-G", "Ninja", "-DBUILD_TESTING=OFF",
                           "-DZORV_BUILD_BENCH=OFF", *options], capture_output=True, text=True)


def packaged_commands(tree):
    """The compile and link commands of the program and its picture module, as ninja would run them."""
    listed = subprocess.run(["ninja", "-C", tree, "-t", "commands", "zorv-files", "zorv_image_codec"],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    compiles = [line for line in listed if re.search(r" -c \S+\.(cpp|c)$", line)]
    links = [line for line in listed if re.search(r" -o (zorv-files|\S*/zorv-image-codec\.so) ", line)]
    return compiles, links


def is_hardened(tree):
    compile_flags, link_flags = debian_hardening()
    compiles, links = packaged_commands(tree)
    check(any(command.endswith("/src/app/main.cpp") for command in compiles) and len(links) == 2,
          f"{tree}: the commands of the packaged programs not found ({len(compiles)} compiles, {len(links)} links)")
    for command in compiles:
        words = shlex.split(command)
        # The compiler takes the last optimisation level given.
        levels = [word for word in words if word.startswith("-O")]
        lacking = [flag for flag in compile_flags if flag not in words]
        if not levels or levels[-1] == "-O0" or lacking:
            check(False, f"{tree}: compiled without {lacking or 'optimisation'}: {command}")
            return
    for command in links:
        lacking = [flag for flag in link_flags if flag not in shlex.split(command)]
        check(not lacking, f"{tree}: linked without {lacking}: {command}")


def refuses(tree, version):
    """Its package target fails with the way to a build folder that makes packages, and leaves no package."""
    packages = os.path.join(tree, "packages")
    os.makedirs(packages)
    for name in package_names(version):
        with open(os.path.join(packages, name), "w") as stale:
            stale.write("from an earlier configuration\n")
    built = subprocess.run(["cmake", "--build", tree, "--target", "package"], capture_output=True, text=True)
    said = built.stdout + built.stderr
    check(built.returncode != 0, f"{tree}: the package target did not fail: {said}")
    check("no packages from this build folder" in said and "-DCMAKE_BUILD_TYPE=RelWithDebInfo" in said,
          f"{tree}: the refusal does not say how to make packages: {said}")
    check(os.listdir(packages) == [], f"{tree}: packages left behind: {os.listdir(packages)}")


# Each configuration, and whether its objects may be packaged.
CONFIGURATIONS = [
    ("without a build type", [], True),
    ("Debug", ["-DCMAKE_BUILD_TYPE=Debug"], False),
    ("without the hardening", ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DZORV_HARDENING=OFF"], False),
]


def each_configuration_gives_hardened_packages_or_none(source_dir, scratch, version):
    trees = [os.path.join(scratch, f"tree-{index}") for index in range(len(CONFIGURATIONS))]
    with concurrent.futures.ThreadPoolExecutor() as pool:
        configured = list(pool.map(lambda case, tree: configure(source_dir, tree, case[1]), CONFIGURATIONS, trees))
    for (name, _, packaged), tree, result in zip(CONFIGURATIONS, trees, configured):
        if result.returncode != 0:
            check(False, f"configuring {name} failed: {result.stdout}{result.stderr}")
        elif packaged:
            cache = open(os.path.join(tree, "CMakeCache.txt")).read()
            check("CMAKE_BUILD_TYPE:STRING=RelWithDebInfo" in cache, f"{name}: the build type taken")
            is_hardened(tree)
        else:
            refuses(tree, version)


UNHARDENED_PROGRAM = r"""
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
    char line[64];
    memcpy(line, argv[0], strlen(argv[0]) % sizeof line);
    snprintf(line, (size_t)argc * sizeof line / 2, "%s", argv[argc - 1]);
    return puts(line) < 0;
}
"""


def an_unhardened_program_gives_no_package(source_dir, stage, version, scratch):
    """The install tree as the build made it, its program swapped for one built as a build without a build type
    built it: without optimisation, so unfortified, and bound lazily (stripped, as the install tree is)."""
    unhardened = os.path.join(scratch, "stage")
    shutil.copytree(stage, unhardened, symlinks=True)
    program = os.path.join(unhardened, "lib/zorv-files/zorv-files")
    with open(os.path.join(scratch, "unhardened.c"), "w") as source:
        source.write(UNHARDENED_PROGRAM)
    subprocess.run(["gcc", "-s", "-O0", "-U_FORTIFY_SOURCE", "-Wl,-z,lazy",
                    "-o", program, os.path.join(scratch, "unhardened.c")], check=True)
    out = os.path.join(scratch, "packages")
    os.makedirs(out)
    for name in package_names(version):
        with open(os.path.join(out, name), "w") as earlier:
            earlier.write("an earlier run's package\n")
    made = subprocess.run([os.path.join(source_dir, "packaging/make-packages"), unhardened, version, out],
                          capture_output=True, text=True)
    check(made.returncode != 0, "make-packages accepted a program without the hardening")
    check("is not built with Debian's hardening" in made.stderr,
          f"make-packages failed for another reason than the hardening: {made.stdout}{made.stderr}")
    check(os.listdir(out) == [], f"a failed make-packages left {os.listdir(out)}")


def a_fresh_build_without_a_build_type_makes_hardened_packages(source_dir, version, scratch):
    tree = os.path.join(scratch, "rebuild")
    configured = configure(source_dir, tree, [])
    if configured.returncode != 0:
        check(False, f"configuring without a build type failed: {configured.stdout}{configured.stderr}")
        return
    built = subprocess.run(["cmake", "--build", tree, "--target", "package"], capture_output=True, text=True)
    check(built.returncode == 0, f"the package build failed: {built.stdout[-3000:]}{built.stderr[-3000:]}")
    made = [os.path.join(tree, "packages", name) for name in package_names(version)]
    check(all(os.path.isfile(package) for package in made) == (built.returncode == 0),
          f"the packages there after a build that {'failed' if built.returncode else 'passed'}: "
          f"{os.listdir(os.path.join(tree, 'packages')) if os.path.isdir(os.path.join(tree, 'packages')) else []}")
    deb = made[0]
    if not os.path.isfile(deb):
        return
    linted = subprocess.run(["lintian", "--display-info", deb], capture_output=True, text=True)
    tags = [line for line in linted.stdout.splitlines() if re.match(r"[A-Z]: zorv-files: hardening-", line)]
    check(not tags, f"lintian finds the package unhardened: {tags}")


def main(args):
    rebuild = args[:1] == ["--rebuild"]
    source_dir, stage, version = args[1:] if rebuild else args
    with tempfile.TemporaryDirectory(prefix="zorv-package-build-") as scratch:
        if rebuild:
            a_fresh_build_without_a_build_type_makes_hardened_packages(source_dir, version, scratch)
        else:
            each_configuration_gives_hardened_packages_or_none(source_dir, scratch, version)
            an_unhardened_program_gives_no_package(source_dir, stage, version, scratch)
    print(f"package build: {len(failures)} checks failed" if failures else "package build: every check passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(sys.argv[1:])
