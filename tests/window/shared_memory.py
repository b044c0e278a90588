"""The System V shared memory a killed installer leaves behind."""

import ctypes
from pathlib import Path


def shared_memory_of(pid):
    """The ids of the System V shared memory segments that process `pid` made and that are not marked for removal
    (a marked one goes once the last process using it, the X server, lets go)."""
    try:
        segments = Path("/proc/sysvipc/shm").read_text().splitlines()[1:]
    except OSError:
        return []
    shm_dest = 0o1000
    fields = [segment.split() for segment in segments]  # key shmid perms size cpid ...
    return [int(f[1]) for f in fields if len(f) > 4 and int(f[4]) == pid and not int(f[2], 8) & shm_dest]


def remove_shared_memory_of(pid):
    """Marks for removal the System V shared memory that the killed process `pid` made for its window's image.
    The framework marks the segment for removal only when it destroys the image, so each killed installer left
    one behind until the machine restarted; after a few thousand, none could be made, and every framework window
    on the machine fell back to sending its image through the X connection."""
    libc = ctypes.CDLL(None, use_errno=True)
    ipc_rmid = 0
    for shmid in shared_memory_of(pid):
        libc.shmctl(shmid, ipc_rmid, None)
