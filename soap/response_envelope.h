// The envelope that answers a successful ReadWrite call.
#pragma once

#include "soap/answer_form.h"

#include <string>
#include <string_view>

namespace kvr {

// The whole envelope around the text of ppRdData; the empty text when memory runs out.
std::string BuildReadWriteResponse(std::string_view base64Text,
                                   AnswerForm form = AnswerForm::Annotated) noexcept;
// The same around the base64 text of the read buffer, encoded straight into the envelope.
std::string BuildReadWriteResponseOf(std::string_view readBuffer,
                                     AnswerForm form = AnswerForm::Annotated) noexcept;

} // namespace kvr
