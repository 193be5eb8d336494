# Run by cpack after it has made the zip (CPACK_POST_BUILD_SCRIPTS), before
# it copies it out and sums it. CPack stores the entries in the order the
# file system lists them and with the packager's user and group; here they
# are written again in the order of their names, with the time of
# SOURCE_DATE_EPOCH (cmake/package-time.cmake) and no owner.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND ${CPACK_KTU_PYTHON} -c [=[
import sys, time, zipfile
package, epoch = sys.argv[1], int(sys.argv[2])
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times begin in 1980
with zipfile.ZipFile(package) as source:
    entries = [(entry, source.read(entry)) for entry in source.infolist()]
with zipfile.ZipFile(package, "w") as target:
    for entry, data in sorted(entries, key=lambda item: item[0].filename):
        info = zipfile.ZipInfo(entry.filename, stamp)
        info.create_system = 3  # Unix, so that the mode below counts
        info.external_attr = entry.external_attr & 0xFFFF0000
        target.writestr(info, data, zipfile.ZIP_DEFLATED, 9)
]=] ${package} $ENV{SOURCE_DATE_EPOCH} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
