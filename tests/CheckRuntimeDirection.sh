#!/bin/sh
# The run-time direction check passes on the tree, and on a small tree it
# fails for a file whose count rose, for a file the list does not name and
# for each kind of call that reaches up; a count that went down passes.
set -e
script="$1/scripts/check-runtime-direction.sh"
sh "$script" "$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
good() {
  rm -rf "$tmp/t"; mkdir -p "$tmp/t/scripts" "$tmp/t/app" "$tmp/t/search"
  printf 'app/A.cpp 2\n' > "$tmp/t/scripts/runtime-direction-allowed.txt"
  printf 'void A() { GetLRSystem().Run(); GetGeneralSystem().Run(); }\n' > "$tmp/t/app/A.cpp"
  printf 'int B() { return 1; }\n' > "$tmp/t/search/B.cpp"
}
bad() {
  if sh "$script" "$tmp/t" 2>"$tmp/why" >/dev/null; then echo "not caught: $1"; exit 1; fi
  grep -qF -- "$2" "$tmp/why" || { echo "$1: told as"; cat "$tmp/why"; exit 1; }
}
good
sh "$script" "$tmp/t" >/dev/null
good; printf 'void C() { GetServer(); }\n' >> "$tmp/t/app/A.cpp"; bad "a count that rose" "app/A.cpp reaches up 3 times, more than the 2 allowed"
for call in 'GetLRSystem()' 'GetGeneralSystem()' 'GetSystem()' 'GetServer()' 'GetServerAs<HLRServer>()' \
    'dynamic_cast<HGeneralServer*>(s)' 'dynamic_cast<HLRSystem*>(s)' 'dynamic_cast<HGeneralSystem*>(s)' \
    'dynamic_cast<const HLRServer&>(s)' 'dynamic_cast<HSystem *>(s)' 'dynamic_cast<HServer*>(s)' \
    'dynamic_cast<HApplicationHooks*>(s)' 'FindServiceObject("MailSearch")' \
    'system->GetObject("ImportPost")' 'system_.GetObject("CustomerSearch")'; do
  good; printf 'void B() { %s; }\n' "$call" > "$tmp/t/search/B.cpp"; bad "$call in a new file" "search/B.cpp reaches up 1 times and is not in the allowed list"
done
# A member of that name is the object's own, not the process's.
good; printf 'void B() { host.GetSystem(); host->GetSystem(); }\nHSystem* Host::GetSystem() { return 0; }\n' > "$tmp/t/search/B.cpp"; sh "$script" "$tmp/t" >/dev/null
# A class whose name only begins like a server's is no server.
good; printf 'void B() { dynamic_cast<HServerException*>(e); }\n' > "$tmp/t/search/B.cpp"; sh "$script" "$tmp/t" >/dev/null
# A stored record's field read by name is data, not a service.
good; printf 'void B() { card->GetObject("ImportPerson"); }\n' > "$tmp/t/search/B.cpp"; sh "$script" "$tmp/t" >/dev/null
good; printf 'void A() { GetLRSystem().Run(); }\n' > "$tmp/t/app/A.cpp"
sh "$script" "$tmp/t" | grep -qF "app/A.cpp is down to 1 (list says 2)" || { echo "a lower count not told"; exit 1; }
echo "runtime direction check: ok"
