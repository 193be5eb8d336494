# Run by cpack twice: before it packages the files it has installed
# (CPACK_PRE_BUILD_SCRIPTS) and after it has made the package
# (CPACK_POST_BUILD_SCRIPTS), before it copies that out and sums it. What
# CPack leaves to the packager's system is made fixed here; the times are
# SOURCE_DATE_EPOCH's already (cmake/package-time.cmake).

# Before: the installed files and folders get the modes of a Debian
# package, 0755 or 0644, whatever the umask of the packager.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  foreach(test IN ITEMS "-type;d" "-type;f;-perm;/111" "-type;f;!;-perm;/111")
    if(test MATCHES "!")
      set(mode 0644)
    else()
      set(mode 0755)
    endif()
    execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} ${test} -exec chmod ${mode} {} +
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  return()
endif()

# After:
# - the .deb: CPack gives its three ar members the mode of the files it
#   wrote, which the umask decides; they become 0644.
# - the zip: CPack stores the entries in the order the file system lists
#   them and with the packager's user and group. They are written again in
#   the order of their names, with no owner.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_KTU_PYTHON} -c [=[
import sys, time, zipfile
package, epoch = sys.argv[1], int(sys.argv[2])

if package.endswith(".deb"):
    data = bytearray(open(package, "rb").read())
    assert data.startswith(b"!<arch>\n"), package
    at = 8
    while at < len(data):
        # name 16, time 12, user 6, group 6, mode 8, size 10, magic 2
        data[at + 40:at + 48] = b"100644  "
        at += 60 + int(data[at + 48:at + 58])
        at += at % 2
    open(package, "wb").write(data)

elif package.endswith(".zip"):
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times begin in 1980
    with zipfile.ZipFile(package) as source:
        entries = [(entry, source.read(entry)) for entry in source.infolist()]
    with zipfile.ZipFile(package, "w") as target:
        for entry, content in sorted(entries, key=lambda item: item[0].filename):
            info = zipfile.ZipInfo(entry.filename, stamp)
            info.create_system = 3  # Unix, so that the mode below counts
            info.external_attr = entry.external_attr & 0xFFFF0000
            target.writestr(info, content, zipfile.ZIP_DEFLATED, 9)
]=] ${package} $ENV{SOURCE_DATE_EPOCH} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
