-- wrk script: POSTs the request file given after "--" on every request and checks every answer.
-- An answer counts as failed unless its status is 200 and its ppRdData holds exactly the number
-- of base64 characters given as the second argument: the gateway answers a routed call it could
-- not carry with status 200 and an empty ppRdData, which wrk alone counts as a success. A
-- second argument of 0 checks nothing. A third argument makes each connection wait that many
-- milliseconds after an answer before its next request.
-- Prints one line RESULT requests=N rps=R p50_ms=P p99_ms=P max_ms=M failed=F errors=E.
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local file = assert(io.open(args[1], "rb"))
  wrk.body = file:read("*a")
  file:close()
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "text/xml; charset=utf-8"
  expected = tonumber(args[2] or "0")
  pause = tonumber(args[3] or "0")
  failed = 0
end

function response(status, headers, body)
  if expected == 0 then
    return
  end
  local data = body:match("<ppRdData[^>]*>([^<]*)</ppRdData>")
  if status ~= 200 or data == nil or #data ~= expected then
    failed = failed + 1
  end
end

function delay()
  return pause
end

function done(summary, latency, requests)
  local failures = 0
  for _, thread in ipairs(threads) do
    failures = failures + thread:get("failed")
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d rps=%.0f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f failed=%d errors=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000, failures,
    e.connect + e.read + e.write + e.timeout + e.status))
end
