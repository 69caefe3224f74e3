#pragma once
// brendix: the installer's helper for services and hosts (libbrendix.so).
//
// Five plain C functions: make a systemd service restart after failures, read
// a service's state, find the uninstall command of an installed product, tell
// which web server answers on a host, and read the local host's name and
// address. Texts are UTF-8. Nothing runs when the library is loaded or
// unloaded, and no call throws.
//
// Where things live (each can be moved by an environment variable, read at
// every call):
//
// | variable              | default               | meaning                              |
// |-----------------------|-----------------------|--------------------------------------|
// | BRENDIX_UNIT_DIR      | /etc/systemd/system   | where the restart drop-ins are written |
// | BRENDIX_SYSTEMCTL     | systemctl (on PATH)   | the service manager's command        |
// | BRENDIX_UNINSTALL_DIR | /etc/lr/uninstall.d   | one file per installed product       |
// | BRENDIX_HTTP_PORT     | 80                    | the port the web-server probe uses   |
//
// Restart drop-in "<unit dir>/<name>.service.d/restart.conf", replaced as a
// whole (lines end in LF):
//
// | line                       | meaning                                    |
// |----------------------------|--------------------------------------------|
// | [Unit]                     |                                            |
// | StartLimitIntervalSec=0    | never give up restarting                   |
// | (empty line)               |                                            |
// | [Service]                  |                                            |
// | Restart=on-failure         | restart after every failure                |
// | RestartSec=<minutes x 60>  | the delay before each restart, in seconds  |
//
// The lock file "<unit dir>/.brendix.lock" is held (flock, exclusive, not
// waiting) while the drop-in changes.
//
// Uninstall entry: a file in the uninstall directory, one "KEY=VALUE" per
// line (LF or CR LF); the keys "DisplayName" and "UninstallString" are read,
// other lines are ignored. Files are taken in byte order of their names. A
// value longer than 1023 bytes cannot be read and counts as empty.

#ifdef __cplusplus
extern "C" {
#endif

#define BRENDIX_EXPORT __attribute__((visibility("default")))

// Error codes the service functions report beside errno values.
enum {
    BRENDIX_ERROR_INVALID_NAME = 123,          // the name cannot be a service's name
    BRENDIX_ERROR_SERVICE_DOES_NOT_EXIST = 1060 // the service manager knows no such service
};

// Service states of get_service_status.
enum {
    BRENDIX_SERVICE_STOPPED = 1,
    BRENDIX_SERVICE_START_PENDING = 2,
    BRENDIX_SERVICE_STOP_PENDING = 3,
    BRENDIX_SERVICE_RUNNING = 4,
    BRENDIX_SERVICE_CONTINUE_PENDING = 5,
    BRENDIX_SERVICE_PAUSE_PENDING = 6,
    BRENDIX_SERVICE_PAUSED = 7
};

// Makes the service "<name>.service" restart after every failure, minutes
// after it, without ever giving up. Returns 1 (error untouched) or 0 with
// error set: 0 when the service manager cannot be reached, 1060 for an
// unknown service, 123 for an unusable name, otherwise the errno of the step
// that failed (EIO when the manager refused to reload).
BRENDIX_EXPORT int set_service_restartable(const char* name, int minutes, int* error);

// Reads the state of "<name>.service" into state (1 stopped to 7 paused) and
// returns 1. Returns 0 with state = 1060 for an unknown service, 123 for an
// unusable name or an errno; returns 0 with state untouched when the service
// manager cannot be reached.
BRENDIX_EXPORT int get_service_status(const char* name, int* state);

// Sends "HEAD / HTTP/1.0" to the host (dotted IPv4 address or host name) and
// returns the web server the reply names earliest: 1 "microsoft-iis",
// 2 "korvel-ws", 3 "apache/2", 4 "apache", 5 "lotus"; 0 none of them; -1
// when the host cannot be reached or the reply is empty.
BRENDIX_EXPORT int get_server_name(const char* host);

// Writes the uninstall string of the first product whose display name equals
// display_name into out (room for 1024 bytes); the empty text when there is
// none.
BRENDIX_EXPORT void get_uninstall_str(const char* display_name, char* out);

// Writes the local host's canonical name (room for 256 bytes) and its first
// IPv4 address as dotted text (room for 16 bytes) and returns 0; returns -1
// with both untouched when the name cannot be read or resolved.
BRENDIX_EXPORT int get_localhost_info(char* name, char* address);

#ifdef __cplusplus
}
#endif
