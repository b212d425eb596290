// Which processes have a device open, found without opening it.
#pragma once

#include <string>
#include <vector>

#include "ports/serial_port_info.h"

// The processes other than this one that have `device_path` open, by pid.
//
// Linux: as fuser does, every /proc/PID/fd link is stat()ed and compared
// with what `device_path` resolves to: by device number for a character
// device, else by the file itself. So a process that opened a symlink to the
// device (a /dev/serial/by-id name), or another node of the same device,
// counts. Only the processes whose /proc/PID/fd this user may read are seen:
// all of them as root, one's own otherwise. A path that does not exist has
// no holders.
//
// Windows: always empty. Windows keeps no list of a device's openers that a
// program may read without administrator rights and a kernel-handle walk.
std::vector<PortHolder> FindHolders(const std::string& device_path);

// The holders of several devices from one walk over /proc: one list per
// path, in the order of `device_paths`.
std::vector<std::vector<PortHolder>> FindHoldersOfEach(
    const std::vector<std::string>& device_paths);

// The command name of process `pid` (/proc/PID/comm), empty when unknown.
std::string ProcessName(int pid);

// ModemManager probes every new serial port it thinks may be a modem and
// keeps it open while it does.
bool IsModemManager(const PortHolder& holder);
