// Built ARM programs written into the mounted tmpfs with the file calls.
#ifndef _TESTS_KERN_SIG_TMPFS_PROG_H_
#define _TESTS_KERN_SIG_TMPFS_PROG_H_

struct exec_file_req;

// Writes the built program PROG (NAME.zorvex.elf) into the file PATH, mode
// 0755, and fills REQ with what readelf says of it (NAME.aout, an a.out
// file, is only written).
bool	tmpfs_put_prog(const char *path, const char *prog, struct exec_file_req *req);

#endif
