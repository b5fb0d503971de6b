#include "tools/client_session.h"

#include "soap/read_write_call.h"
#include "tools/client_http.h"
#include "wire/sum_command_constants.h"

namespace kvr {

ClientCall ServiceCall(const ClientSettings& settings, std::optional<std::string> password) {
  return [settings, password = std::move(password)](const ReadWriteRequest& request,
                                                    std::ostream& err) {
    CallReply reply;
    const HttpReply http = PostEnvelope(settings, password, BuildReadWriteCall(request),
                                        request.indexGroup == SumReadGroup);
    if (!http.transportError.empty()) {
      err << settings.url << ": " << http.transportError << "\n";
      reply.exit = ExitTransport;
      return reply;
    }
    if (http.status != 200) {
      err << settings.url << " answered HTTP " << http.status;
      if (http.status == 401) {
        err << " (authentication required or refused: check --user and the password)";
      }
      err << "\n";
      reply.exit = ExitTransport;
      return reply;
    }
    reply.body = http.body;
    return reply;
  };
}

std::optional<ByteString> CallForData(const ClientCall& call, const ReadWriteRequest& request,
                                      std::ostream& err, ClientExit& exit) {
  const CallReply reply = call(request, err);
  exit = reply.exit;
  if (exit != ExitOk) {
    return std::nullopt;
  }
  ReadWriteAnswer answer = ParseReadWriteAnswer(reply.body);
  exit = ReportAnswerProblem(answer, err);
  if (exit != ExitOk) {
    return std::nullopt;
  }
  return std::move(answer.readData);
}

} // namespace kvr
