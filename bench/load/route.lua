-- One route of the mixed load: wrk -s route.lua URL -- EXPECT
-- Every answer must have status 200 and a body that holds EXPECT (a plain
-- text, not a pattern); anything else counts as a bad answer. done() prints
-- one line: "requests bad p50_us p99_us max_us".
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  expect = args[1] or ""
  bad = 0
  first_bad = nil
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, expect, 1, true) then
    bad = bad + 1
    if first_bad == nil then first_bad = status .. " " .. string.sub(body, 1, 200) end
  end
end

function done(summary, latency, requests)
  local total_bad, sample = 0, nil
  for _, t in ipairs(threads) do
    total_bad = total_bad + t:get("bad")
    sample = sample or t:get("first_bad")
  end
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.timeout + e.status
  io.write(string.format("RESULT %d %d %d %d %d %d\n", summary.requests, total_bad, errors,
                         latency:percentile(50), latency:percentile(99), latency.max))
  if sample then io.write("FIRST_BAD " .. sample .. "\n") end
end
