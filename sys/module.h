#ifndef _SYS_MODULE_H_
#define _SYS_MODULE_H_

// Module classes as start-up names them.
enum : int {
	MODULE_CLASS_ANY = 0,
	MODULE_CLASS_SECMODEL = 5,
};

// Starts the built-in modules of a class (the module system).
void	module_init_class(int);
// Without a module system: starts every built-in module other than the
// security models, where the module system would start its class.
void	module_start_builtin(void);
// Loads a module by name on demand (0 or an errno); the class, 0 for any.
int	module_autoload(const char *, int);
// The file-system modules' start at the root mount.
void	module_load_vfs_init(void);

#endif
