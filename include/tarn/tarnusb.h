/**
 * @file tarnusb.h
 * Device interface of the TARN fingerprint-scanner library (libTARN_Preview_64).
 *
 * Every function returns a result code (TARNUSB_OK on success; see the
 * TARNUSB_E_* constants). Codes 200 + 1 ... 200 + 99 report libusb error -e as
 * 200 - e, for example TARNUSB_E_NO_DEVICE (204) when the scanner was unplugged.
 * Records exchanged with the library are packed (alignment 1).
 *
 * Call TARNUSB_Initialize() once before any device function and
 * TARNUSB_Finalize() after closing every device.
 */
#ifndef TARN_TARNUSB_H
#define TARN_TARNUSB_H

#include <stdint.h>

#if defined(_WIN32)
#define TARN_API __declspec(dllexport)
#else
#define TARN_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @name Result codes */
/**@{*/
#define TARNUSB_OK 0u
#define TARNUSB_E_THREAD 2u           /**< the service thread failed to start */
#define TARNUSB_E_NOT_FOUND 3u        /**< no matching scanner, or a non-zero selector */
#define TARNUSB_E_NO_INTERFACE 4u     /**< no usable interface, or claiming it failed */
#define TARNUSB_E_NULL_HANDLE 5u      /**< the device handle is null */
#define TARNUSB_E_DEVICE_STATUS 11u   /**< the scanner answered with a non-zero status */
#define TARNUSB_E_STATE 12u           /**< not initialised, monitor failure, or message too large */
#define TARNUSB_E_SERVICE 13u         /**< the service thread stopped after a libusb error */
#define TARNUSB_E_MEMORY 14u          /**< allocation failed, or the caller's buffer is too small */
#define TARNUSB_E_FILE 15u            /**< a firmware file cannot be opened, sized or read */
#define TARNUSB_E_ARGUMENT 16u        /**< a required pointer is null, or a text is too long */
#define TARNUSB_E_FRAME 51u           /**< an invalid layer-0 frame was received */
#define TARNUSB_E_PACKET 52u          /**< an invalid layer-1 packet sequence was received */
#define TARNUSB_E_CRC 53u             /**< a CRC-protected response failed its check */
#define TARNUSB_E_RESPONSE 54u        /**< an invalid response, or a reply of the wrong length */
#define TARNUSB_E_LIBUSB_BASE 200u    /**< 200 - e: libusb error e */
#define TARNUSB_E_NO_DEVICE 204u      /**< libusb: no such device (unplugged) */
#define TARNUSB_E_TIMEOUT 207u        /**< libusb: time-out */
/**@}*/

/** Log levels for TARNUSB_SetLogLevel(). 0 (the default) writes nothing. */
#define TARNUSB_LOG_ERR 1
#define TARNUSB_LOG_WRN 2
#define TARNUSB_LOG_INFO 3
#define TARNUSB_LOG_DBG 4
#define TARNUSB_LOG_PED 5

/** Opaque handle of an opened scanner. */
typedef struct TarnDevice TarnDevice;

/** @name Library frame */
/**@{*/
/** Starts the library: libusb context and service thread. @return 0, 2 or 200 - e. A repeated call returns 0. */
TARN_API uint32_t TARNUSB_Initialize(void);
/** Stops the library. Close every device first. */
TARN_API void TARNUSB_Finalize(void);
/** [in] level: highest log level written (0 = off); [in] libusb_level: libusb's own debug level (0..4). */
TARN_API void TARNUSB_SetLogLevel(int32_t level, int32_t libusb_level);
/** [in] console: log to standard output; [in] debug_output: log to the debug channel (syslog, debug priority). */
TARN_API void TARNUSB_SetLogMode(int32_t console, int32_t debug_output);
/** @return the largest message size the protocol accepts, 10,485,760. One exchange carries at most 4,750,090 payload bytes. */
TARN_API uint32_t TARNUSB_GetMaxTransferSize(void);
/**@}*/

/** @name Open and close */
/**@{*/
/**
 * Opens the first attached scanner.
 * @param[out] device_out receives the handle on success; untouched on failure.
 * @param[in] selector null or pointing to 0 (other values find nothing).
 * @return 0, 3, 4, 12, 14 (no memory for the device) or 16 (device_out null).
 */
TARN_API uint32_t TARNUSB_OpenDevice(TarnDevice** device_out, const uint64_t* selector);
/**
 * Puts the scanner in standby and closes it. The handle is invalid afterwards
 * (except after 12, when nothing was closed).
 * @return 0, 5 (null handle), 12 or 200 - e.
 */
TARN_API uint32_t TARNUSB_CloseDevice(TarnDevice* device);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* TARN_TARNUSB_H */
