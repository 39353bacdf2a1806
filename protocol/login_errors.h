#pragma once
// Texts of the login error codes (negative error_code of a login reply).

namespace login_errors {

// Status text for m_errorString: -1 "Invalid device" ... -7 "Client access off";
// any other code "Unsupported DVR".
const char* statusText(int errorCode);
// The receive loops' log text: -1 "Invalid device or wrong channel..." ...;
// any other code "Unsupported DVR...".
const char* logText(int errorCode);

}  // namespace login_errors
