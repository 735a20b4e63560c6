// The crash log: one record per crash, appended to "<executable without extension>_dump.log"
// beside the executable (or in $XDG_STATE_HOME/KavriCamera/ when that folder is not writable).
//
// InstallCrashExceptionFilter settles the log's folder at start (kept open) and installs handlers
// for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT and std::terminate. The handler runs on the failing
// thread's alternate signal stack (the installing thread and the threads the system starts each
// have one, platform/signalstack.h), so a thread that overflowed its stack is logged too. When a
// thread fails, CrashExceptionFilter runs on it and, using only async-signal-safe calls, takes the
// stack, asks a fresh copy of the executable (started in the mode of RunCrashSymbolizer) for the
// module, function names and source lines of the addresses (libdw reading the crashed process's
// maps and debug information), creates the log in its folder when it is not there yet (openat),
// appends the record and ends the process with exit code 128 + the signal number. A run that does
// not crash leaves no log. When two threads fail at once, only the first writes; the other waits
// for the end. When the symbol helper cannot run or does not answer within a few seconds, the
// record is written with "Unknown symbol" frames.
//
// Record (UTF-8, lines end with "\n", addresses in 64 bits):
//   2026-12-12 18:02:03<TAB>程序异常
//   线程：<tid> 代码：0x<signal, 8 hex>  标志：0x<si_code, 8 hex>  地址：0x<pc, 16 hex, lower case>  参数：<n>  <params> 
//   模块：<module of the address> 
//   堆栈信息如下：
//   Offset：0x<pc, 16 hex> <function or "Unknown symbol"> [<file> @<line>]      (one per frame)
//   <empty line>
// Parameters: the faulting data address for SIGSEGV and SIGBUS, the faulting instruction's
// address for SIGFPE and SIGILL ("%016lX " each); none for SIGABRT; after std::terminate the
// parameter text is the reason ("std::terminate: <type>: <what>").
#pragma once

#include <cstdint>
#include <string>

// The log's path for an executable path: the part after the last "." of the file name is cut
// (the folders keep their dots), then "_dump.log" follows.
std::string CrashLogPathFor(const std::string& executablePath);

// Settles where the log goes (beside the executable when the log can be written there, else the
// state folder), keeps that folder open and installs the handlers; no file is created. Called on
// the main thread at start, before other threads exist. False when neither folder takes the log
// (the handlers are installed all the same and end the process without a record).
bool InstallCrashExceptionFilter();
// The log file a crash writes to ("" before installation or when no folder takes it); it exists
// only once a crash was logged there.
std::string CrashLogPath();

// The helper mode: when argv[1] is the helper flag, symbolises the addresses given for the
// process given, writes the answer to standard output and returns true (main then returns 0).
bool RunCrashSymbolizer(int argc, char** argv);

// Parameter text: each parameter as "%016lX " (17 characters); returns the number written.
int FormatExceptionParameters(char* destination, std::size_t capacity, const std::uint64_t* parameters, int count);
