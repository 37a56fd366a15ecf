// SPDX-License-Identifier: MIT
/**
 * @file tarn.h
 * Acquisition interface of the TARN fingerprint-scanner library
 * (libTARN_Preview_64): finished 500 x 500 greyscale fingerprint images
 * without dealing with the device commands.
 *
 * The functions open the scanner themselves (and initialise the device
 * library on first use), stream preview frames, correct and rate each frame,
 * and keep the accepted image in the library as the "last image", which
 * TARN_GetFingerprintImage() hands out. Images are 8 bits per pixel,
 * row-major, width x height bytes without gaps.
 *
 * Call them from one thread at a time. Calls from several threads at once
 * are not refused but serialised: each of these functions, the preview
 * dialog included, waits until another thread's call has ended. Output
 * pointers may be null: a null output is not written to.
 *
 * The first of them to run switches the device library's log on at level
 * TARNUSB_LOG_INFO, to standard output and the debug channel; a host that
 * wants it quiet calls TARNUSB_SetLogLevel(0, 0) after that first call.
 *
 * Result codes: TARN_OK (0) success; TARN_TIME_UP (1) time limit reached
 * (silent acquisition); TARN_CANCELLED (2) ended by TARN_CancelAcquisition();
 * TARN_E_NO_IMAGE (-1) no last image or buffer too
 * small; TARN_E_PROBE (-2) scanner probe failed; TARN_E_FAILURE (-3) any other
 * failure (the scanner is closed and the next call reopens it).
 */
#ifndef TARN_TARN_H
#define TARN_TARN_H

#include "tarn_api.h"
#include "tarn_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @name Result codes of the acquisition interface */
/**@{*/
#define TARN_OK 0
#define TARN_TIME_UP 1       /**< the time limit ended a silent acquisition */
#define TARN_CANCELLED 2     /**< TARN_CancelAcquisition() ended the acquisition */
#define TARN_E_NO_IMAGE (-1) /**< no last image, or the caller's buffer is too small */
#define TARN_E_PROBE (-2)    /**< the scanner could not be opened or did not answer */
#define TARN_E_FAILURE (-3)  /**< the scanner failed; it is closed again */
/**@}*/

/**
 * Version of the library the host runs with, as TARN_VERSION encodes it:
 * major * 1000000 + minor * 1000 + patch. While the major version is 0, a host
 * built with headers of another minor version must not use the library.
 * Needs no scanner and no initialisation.
 * @return the library's version.
 */
TARN_API int TARN_GetVersion(void);

/**
 * Opens the scanner, checks that it answers, and closes it again (a running
 * stream ends).
 * @param[out] caps_1 @param[out] caps_2 @param[out] caps_3 500 each on success, 0 on failure.
 * @return TARN_OK, or TARN_E_PROBE (-2) when the probe failed.
 */
TARN_API int TARN_DetectScannerCaps(int* caps_1, int* caps_2, int* caps_3);

/**
 * Opens the scanner if needed and starts the preview stream (illumination on).
 * @return TARN_OK when the stream runs, TARN_E_FAILURE (-3) on failure.
 */
TARN_API int TARN_StartAutodetect(void);

/**
 * Asks the scanner how much of the glass a finger covers; starts the stream
 * first when it does not run. No frame is transferred.
 * @param[out] presence_percent 0 ... 100.
 * @return TARN_OK, or TARN_E_FAILURE (-3) on failure.
 */
TARN_API int TARN_DetectFingerprint(int* presence_percent);

/**
 * Streams preview frames until one passes the threshold, then takes one
 * full-resolution image and keeps it as the last image. The threshold holds
 * for a grace time (a tenth of the limit, 200 to 3000 ms), then decays
 * linearly, never below half of itself. Time counts from the first frame.
 * The scanner is closed afterwards, whatever the result.
 * @param[in] threshold score and coverage (percent) a frame must exceed.
 * @param[in] timeout_ms time limit in milliseconds, read as unsigned: a negative
 *            one (-1) waits practically without limit (some 49 days). It is
 *            noticed only after the grace time, so a limit below 200 ms acts as 200 ms.
 *            A negative threshold passes any frame during the grace time and
 *            none after it (read as unsigned, it is very large).
 * @param[out] score score of the final image (result TARN_OK) or of the last frame.
 * @return TARN_OK final image taken; TARN_TIME_UP (1) time limit reached (the
 *         last preview frame is the last image); TARN_CANCELLED (2) ended by
 *         TARN_CancelAcquisition() (as TARN_TIME_UP); TARN_E_FAILURE (-3) failure.
 */
TARN_API int TARN_SilentAcquireFingerprint(int threshold, int timeout_ms, int* score);

/**
 * Ends the silent acquisition or the preview that runs now, from any thread,
 * a signal handler included (it only sets a flag and takes no lock). The
 * acquisition notices it once the frame it is fetching has arrived and ends
 * as its time limit would end it: the light off, the scanner in standby and
 * closed, result TARN_CANCELLED. A request made while nothing acquires, or
 * after a silent acquisition has accepted a frame and takes its final image,
 * has no effect. A preview frozen by a failed frame is not acquiring and
 * waits for its Cancel button.
 */
TARN_API void TARN_CancelAcquisition(void);

/**
 * Stops the preview stream and closes the scanner. The last image stays.
 * @return TARN_OK.
 */
TARN_API int TARN_StopScannerAcquisition(void);

/**
 * Hands out the last image. With a null buffer or a capacity of 0 only the
 * size is reported.
 * @param[out] buffer receives width x height bytes; may be null.
 * @param[in] capacity bytes available at buffer.
 * @param[out] width @param[out] height size of the last image, 0 when there is none.
 * @return TARN_OK; TARN_E_NO_IMAGE (-1) when there is no last image or capacity
 *         is below width x height (the size is still reported then).
 */
TARN_API int TARN_GetFingerprintImage(unsigned char* buffer, int capacity, int* width, int* height);

/** @name Preview acquisition
 * A modal window on the calling thread shows the live fingerprint, its
 * score and an indicator that turns green once the score passes the
 * threshold; OK takes the image. It needs a display (on Linux an X server
 * named by DISPLAY); the first call opens the toolkit on its thread, and
 * later calls must come from that thread. On Linux the window comes from
 * the module TARN_Preview/libTARN_Preview_64_gtk.so beside the library,
 * which needs GTK 3: the library itself loads without either, and only this
 * function needs them. The environment variable TARN_DIALOG_MODULE names
 * another module file by its absolute path (a relative one is not loaded;
 * a set-uid or set-gid host ignores the variable). The texts are Italian
 * when the first byte of the file Cormantix/Language under the common
 * application-data folder is 1, English otherwise (also when that is no
 * regular file); on Linux that folder is the environment variable
 * TARN_COMMON_APPDATA, /etc by default.
 */
/**@{*/
#define TARN_NO_FINAL_IMAGE 1    /**< the dialog ended without a final image (Cancel, closed, time limit) */
#define TARN_E_NULL_SCORE (-1)   /**< the score output is null; nothing was shown */
#define TARN_E_NO_DISPLAY (-4)   /**< no display could be opened, or the dialog module or GTK could not
                                      be loaded; nothing was shown */
#define TARN_E_WRONG_THREAD (-5) /**< the dialog toolkit was opened on another thread (Linux: GTK runs on
                                      one thread; on Windows every thread may show the dialog) */
#define TARN_E_DIALOG (-99)      /**< the dialog could not be created */

/**
 * Shows the preview window until OK, Cancel, closing or the time limit.
 * Errors are shown in message boxes: a failed probe or stream start before
 * the window opens (result TARN_E_FAILURE), a failed frame (the preview stops; Cancel
 * ends it), a failed final image (the window ends without one).
 * @param[in] reserved ignored.
 * @param[in] confirm_with_ok non-zero: the user accepts with OK; zero: the
 *            second passing frame in a row accepts by itself.
 * @param[in] threshold score (percent) a frame must exceed; it holds for a
 *            grace time, then decays as in TARN_SilentAcquireFingerprint().
 * @param[in] timeout_ms time limit from the first frame, in milliseconds, read
 *            as unsigned as in TARN_SilentAcquireFingerprint() (-1: practically none).
 * @param[out] score score of the final image, 0 when none was taken; not
 *             written for results TARN_E_FAILURE and below.
 * @return TARN_OK final image taken and now the last image; TARN_NO_FINAL_IMAGE
 *         (1) ended without an image (the last image is untouched); TARN_CANCELLED
 *         (2) ended by TARN_CancelAcquisition(), without an image;
 *         TARN_E_NULL_SCORE (-1) score is null; TARN_E_FAILURE (-3) the scanner
 *         could not be prepared; TARN_E_NO_DISPLAY (-4), TARN_E_WRONG_THREAD (-5)
 *         or TARN_E_DIALOG (-99) as defined above.
 */
TARN_API int TARN_PreviewAcquireFingerprint(void* reserved, int confirm_with_ok, int threshold, int timeout_ms,
                                           int* score);
/**@}*/

#ifdef __cplusplus
}
#endif

#endif /* TARN_TARN_H */
