#!/usr/bin/env bash
# Checks what libpraxel.so leaves to its host (library_exports.sh checks what it exports). Usage: library_symbols.sh LIBRARY
set -euo pipefail
lib="$1"
undefined=$(nm -D --undefined-only -C "$lib")
defined=$(nm -D --defined-only -C "$lib")
status=0

# The ISP control function and the host services come from the process that loads the library.
for symbol in "ia_ioctrl" "QVFile::open(char const*, int)" "QVLogger::writeLog(char const*, char const*)" \
              "GThread::start()" "QVMutexManager::QVMutexManager(QVMutex&, char const*, int)" \
              "QVDeviceTime::getCurrentTime()" "SystemInfoParser::parseMachineInfo(char const*, MachineInfo&)" \
              "StringHandler::split"; do
  if ! grep -qF " $symbol" <<<"$undefined"; then echo "not left undefined: $symbol"; status=1; fi
  if grep -qF " $symbol" <<<"$defined"; then echo "defined inside the library: $symbol"; status=1; fi
done

[ $status -eq 0 ] && echo "libpraxel.so leaves the ISP and the host services to its host"
exit $status
