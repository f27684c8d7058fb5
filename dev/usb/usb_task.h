#ifndef _DEV_USB_USB_TASK_H_
#define _DEV_USB_USB_TASK_H_

// Work that must sleep, deferred by host controllers and drivers to the
// two shared task threads.

#include "sys/queue.h"

struct usb_device;

enum : int { USB_TASKQ_HC = 0, USB_TASKQ_DRIVER = 1, USB_NUM_TASKQS = 2 };

struct usb_task {
	TAILQ_ENTRY(usb_task) next;
	void	(*fun)(void *);
	void	*arg;
	int	queue;			// -1 while not queued
};

inline void
usb_init_task(struct usb_task *task, void (*fun)(void *), void *arg)
{
	task->fun = fun;
	task->arg = arg;
	task->queue = -1;
}

void	usb_add_task(struct usb_device *, struct usb_task *, int);
void	usb_rem_task(struct usb_device *, struct usb_task *);
void	usb_task_threads_start(void);

#endif
