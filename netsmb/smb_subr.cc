// The requester's malloc types.

#include "sys/types.h"
#include "sys/malloc.h"
#include "netsmb/smb_subr.h"

MALLOC_DEFINE(M_SMBSTR, "smbstr", "SMB strings");
MALLOC_DEFINE(M_SMBTEMP, "smbtemp", "SMB temporary buffers");
