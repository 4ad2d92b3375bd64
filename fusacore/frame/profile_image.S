/* The built-in profile image (scrambled binary settings), in writable data. */
        .section .data
        .balign 16
        .globl _binary_scenarios_zvb_start
        .type _binary_scenarios_zvb_start, @object
_binary_scenarios_zvb_start:
        .incbin ZV_PROFILE_IMAGE
        .globl _binary_scenarios_zvb_end
        .type _binary_scenarios_zvb_end, @object
_binary_scenarios_zvb_end:
        .size _binary_scenarios_zvb_start, _binary_scenarios_zvb_end - _binary_scenarios_zvb_start
        .globl _binary_scenarios_zvb_size
        .set _binary_scenarios_zvb_size, _binary_scenarios_zvb_end - _binary_scenarios_zvb_start
        .section .note.GNU-stack,"",@progbits
