/* The load configuration that makes an image's Control Flow Guard real: Windows reads
 * the function table and the guard flags lld writes, and replaces the check (and on
 * x64 the dispatch) pointer with its own. Debian 12's mingw-w64 runtime has none.
 * Until Windows replaces them, the pointers lead to a check that lets every call
 * through, so the image runs the same where the guard is not enforced (Wine, or
 * Windows before 8.1). Fields past the guard's are left out: Size says where the
 * structure ends, and Windows reads none beyond it.
 *
 * Linked into every image from an archive: lld pulls _load_config_used in by name. */
#if defined(__x86_64__)
/* IMAGE_LOAD_CONFIG_DIRECTORY64, through GuardLongJumpTargetCount. */
__asm__(".section .rdata,\"dr\"\n"
        ".globl _load_config_used\n"
        ".balign 8\n"
        "_load_config_used:\n"
        ".long 0xc0\n"                         /* 0x00 Size */
        ".fill 0x6c, 1, 0\n"                   /* 0x04 TimeDateStamp .. 0x68 SEHandlerCount */
        ".quad __guard_check_icall_fptr\n"     /* 0x70 GuardCFCheckFunctionPointer */
        ".quad __guard_dispatch_icall_fptr\n"  /* 0x78 GuardCFDispatchFunctionPointer */
        ".quad __guard_fids_table\n"           /* 0x80 GuardCFFunctionTable */
        ".quad __guard_fids_count\n"           /* 0x88 GuardCFFunctionCount */
        ".long __guard_flags\n"                /* 0x90 GuardFlags */
        ".fill 12, 1, 0\n"                     /* 0x94 CodeIntegrity */
        ".quad __guard_iat_table\n"            /* 0xa0 GuardAddressTakenIatEntryTable */
        ".quad __guard_iat_count\n"            /* 0xa8 GuardAddressTakenIatEntryCount */
        ".quad __guard_longjmp_table\n"        /* 0xb0 GuardLongJumpTargetTable */
        ".quad __guard_longjmp_count\n"        /* 0xb8 GuardLongJumpTargetCount */
        /* Where MSVC keeps them: Windows makes the section writable while it fills them. */
        ".section .00cfg,\"dr\"\n"
        ".globl __guard_check_icall_fptr\n"
        ".globl __guard_dispatch_icall_fptr\n"
        ".balign 8\n"
        "__guard_check_icall_fptr: .quad vantrel_guard_check_nothing\n"
        "__guard_dispatch_icall_fptr: .quad vantrel_guard_dispatch_unchecked\n"
        ".text\n"
        /* The target is in rcx; every register must survive. */
        "vantrel_guard_check_nothing: ret\n"
        /* The target is in rax, its arguments in place. */
        "vantrel_guard_dispatch_unchecked: jmp *%rax\n");
#elif defined(__i386__)
/* IMAGE_LOAD_CONFIG_DIRECTORY32, through GuardLongJumpTargetCount. 32-bit code calls
 * the check, then the target itself: there is no dispatch pointer. lld gives the safe
 * exception handler table, empty unless an object asks for one. */
__asm__(".section .rdata,\"dr\"\n"
        ".globl __load_config_used\n"
        ".balign 4\n"
        "__load_config_used:\n"
        ".long 0x78\n"                         /* 0x00 Size */
        ".fill 0x3c, 1, 0\n"                   /* 0x04 TimeDateStamp .. 0x3c SecurityCookie */
        ".long ___safe_se_handler_table\n"     /* 0x40 SEHandlerTable */
        ".long ___safe_se_handler_count\n"     /* 0x44 SEHandlerCount */
        ".long ___guard_check_icall_fptr\n"    /* 0x48 GuardCFCheckFunctionPointer */
        ".long 0\n"                            /* 0x4c GuardCFDispatchFunctionPointer */
        ".long ___guard_fids_table\n"          /* 0x50 GuardCFFunctionTable */
        ".long ___guard_fids_count\n"          /* 0x54 GuardCFFunctionCount */
        ".long ___guard_flags\n"               /* 0x58 GuardFlags */
        ".fill 12, 1, 0\n"                     /* 0x5c CodeIntegrity */
        ".long ___guard_iat_table\n"           /* 0x68 GuardAddressTakenIatEntryTable */
        ".long ___guard_iat_count\n"           /* 0x6c GuardAddressTakenIatEntryCount */
        ".long ___guard_longjmp_table\n"       /* 0x70 GuardLongJumpTargetTable */
        ".long ___guard_longjmp_count\n"       /* 0x74 GuardLongJumpTargetCount */
        ".section .00cfg,\"dr\"\n"
        ".globl ___guard_check_icall_fptr\n"
        ".balign 4\n"
        "___guard_check_icall_fptr: .long _vantrel_guard_check_nothing\n"
        ".text\n"
        /* The target is in ecx; every register must survive. */
        "_vantrel_guard_check_nothing: ret\n");
#else
#error "a load configuration for x86_64 and i386 only"
#endif
