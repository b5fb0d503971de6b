// The two SOAP answers as the extension sends them: what soap/ builds, through the response
// writer, as "text/xml".
#pragma once

#include "base/result_code.h"
#include "interfaces/isapi.h"
#include "soap/answer_form.h"

#include <string>
#include <string_view>

namespace kvr {

// The fault envelope with the code's own message; the empty text when memory runs out.
std::string BuildSoapFault(ResultCode code, AnswerForm form = AnswerForm::Annotated) noexcept;

// Memory exhausted while sending escapes to the caller.
void SendSoapFault(EXTENSION_CONTROL_BLOCK& ecb, ResultCode code,
                   AnswerForm form = AnswerForm::Annotated);
// Only the catch-all sends a text of its own; it does not know the call's form.
void SendSoapResponse(EXTENSION_CONTROL_BLOCK& ecb, std::string_view base64Text);
// The answer that carries the read buffer.
void SendSoapReadBuffer(EXTENSION_CONTROL_BLOCK& ecb, std::string_view readBuffer,
                        AnswerForm form = AnswerForm::Annotated);

} // namespace kvr
