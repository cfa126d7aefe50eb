#!/usr/bin/env python3
"""Writes resources/speech/agent-talk.txt: sentences of the kind people say to coding agents
while they work (requests, questions, corrections, code words spoken aloud), made from
phrase patterns and word lists below with a fixed seed, so the file is reproduced exactly.
The recogniser's model of prompts to coding agents is built from this file together with
agent-prompts.txt (short commands and answers).

Usage: scripts/speech/agent_corpus.py [--lines N] [--out FILE]
"""
import argparse
import pathlib
import random
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Things in a code base, as people name them aloud.
THINGS = """the login page|the signup form|the settings page|the home page|the dashboard|the profile page|
the checkout page|the search bar|the navigation bar|the header|the footer|the sidebar|the modal|the dialog|
the dropdown|the button|the submit button|the table|the list view|the chart|the form|the input field|
the parser|the lexer|the tokenizer|the compiler|the interpreter|the scheduler|the worker|the queue|
the cache|the logger|the router|the controller|the middleware|the handler|the request handler|the client|
the http client|the api client|the server|the web server|the database|the database layer|the schema|
the migration|the model|the view|the template|the service|the user service|the payment service|
the auth service|the email service|the notification service|the order service|the cart|the shopping cart|
the config|the configuration|the config file|the settings file|the environment file|the build script|
the deploy script|the test suite|the unit tests|the integration tests|the end to end tests|the fixtures|
the mocks|the helper|the helpers|the utility functions|the main function|the constructor|the destructor|
the callback|the callbacks|the event handler|the event loop|the state|the store|the reducer|the hook|
the component|the components|the class|the interface|the struct|the enum|the module|the package|
the library|the dependency|the dependencies|the plugin|the extension|the endpoint|the endpoints|the route|
the routes|the query|the queries|the index|the table schema|the response|the request|the payload|
the headers|the cookie|the session|the token|the access token|the refresh token|the api key|the password|
the user object|the user model|the user id|the error message|the error handling|the exception|
the stack trace|the log file|the logs|the output|the result|the return value|the arguments|the parameters|
the variable|the variables|the constant|the constants|the loop|the condition|the if statement|
the switch statement|the regular expression|the string|the array|the list|the dictionary|the map|the set|
the tuple|the buffer|the file|the folder|the directory|the path|the readme|the changelog|the license|
the docs|the documentation|the comments|the docstring|the type hints|the types|the generics|the imports|
the exports|the branch|the commit|the pull request|the merge request|the pipeline|the workflow|the job|
the container|the image|the docker file|the compose file|the cluster|the pod|the deployment|the service account|
the load balancer|the proxy|the firewall|the certificate|the domain|the bucket|the lambda function|
the cron job|the background job|the thread|the threads|the lock|the mutex|the connection pool|the socket|
the websocket|the stream|the timer|the timeout|the retry logic|the rate limiter|the feature flag|
the translation files|the locale|the theme|the dark mode|the layout|the styles|the style sheet|the css|
the font|the icon|the icons|the image loader|the upload|the download|the progress bar|the spinner|
the tooltip|the menu|the context menu|the tabs|the tab bar|the status bar|the toolbar|the keyboard shortcuts|
the data set|the data frame|the training loop|the model weights|the checkpoint|the learning rate|
the batch size|the loss function|the plot|the report|the script|the command line tool|the arguments parser|
the cli|the makefile|the cmake file|the package json|the lock file|the requirements file|the virtual environment|
the git ignore|the pre commit hook|the linter config|the formatter|the type checker|the benchmark|the profiler"""

FILES = """main dot py|app dot py|utils dot py|models dot py|views dot py|settings dot py|test utils dot py|
index dot js|app dot js|server dot js|main dot ts|index dot ts|app dot tsx|index dot html|styles dot css|
package dot json|tsconfig dot json|config dot yaml|docker compose dot yaml|main dot go|main dot rs|
lib dot rs|cargo dot toml|main dot cpp|main dot c|main dot java|build dot gradle|pom dot xml|
readme dot md|changelog dot md|makefile|dockerfile|the env file|setup dot py|pyproject dot toml|
requirements dot txt|the user controller|the user model|the routes file|the schema file|the migration file|
the test file|the config file|the header file|the main file|the entry point"""

LANGUAGES = """python|javascript|typescript|java|kotlin|swift|rust|go|c|c plus plus|c sharp|ruby|php|
scala|haskell|elixir|bash|shell|sequel|lua|dart|r|julia|perl"""

TOOLS = """react|vue|angular|svelte|next|django|flask|fast api|rails|spring|express|node|deno|
tailwind|bootstrap|jest|pytest|mocha|playwright|cypress|webpack|vite|babel|eslint|prettier|black|
docker|kubernetes|terraform|ansible|git|github|gitlab|jenkins|postgres|mysql|sqlite|mongo|redis|
kafka|rabbit|elastic search|nginx|apache|aws|azure|google cloud|firebase|heroku|vercel|numpy|pandas|
pytorch|tensorflow|jupyter|graphql|rest|grpc|json|yaml|npm|yarn|pip|cargo|maven|gradle|cmake|make|
homebrew|linux|ubuntu|debian|windows|mac|vim|emacs|the terminal"""

ERRORS = """a null pointer exception|a type error|a syntax error|a segmentation fault|a stack overflow|
a memory leak|a race condition|a deadlock|a timeout|a connection refused error|a permission denied error|
a file not found error|a module not found error|an import error|an index out of range error|
a key error|an attribute error|a value error|an undefined variable|a missing semicolon|
a four hundred and four|a five hundred error|a four hundred error|a four oh one|a four oh three|
a cors error|an authentication error|a merge conflict|a failing test|a flaky test|a build error|
a linker error|a compile error|a warning|a deprecation warning|an infinite loop|an off by one error|
a broken link|a blank screen|a crash|an exception|an unhandled promise rejection|an encoding error"""

IDENTIFIERS = """get user|get user by id|fetch user|create user|update user|delete user|user service|user name|
user id|is valid|is empty|handle click|handle submit|on change|on load|parse config|load config|
save file|read file|write file|send email|process order|calculate total|format date|parse date|to string|
from json|to json|init|setup|teardown|main|run|start|stop|reset|update|render|build|validate|
get items|add item|remove item|find by name|sort by date|filter by status|max retries|base url|
api url|timeout seconds|page size|current user|auth token|error count|request id|session id"""

NUMBERS = """one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|fifteen|twenty|thirty|
forty|fifty|sixty|a hundred|two hundred|five hundred|a thousand|eight thousand|three thousand|
eighty|eighty eighty|forty two|ninety nine|sixteen|thirty two|sixty four|one twenty eight|zero"""

VERBS_ON_THING = """fix|update|change|refactor|rewrite|clean up|simplify|remove|delete|rename|move|
test|document|explain|review|check|debug|optimize|speed up|look at|open|show me|read|summarize|
improve|split|merge|reorder|restructure|format|lint|type check|profile|benchmark|deploy|build|
restart|stop|start|reset|revert|undo|redo|copy|duplicate|extract|inline|export|import|mock|stub|
validate|sanitize|escape|encode|decode|serialize|parse|cache|log|trace|monitor|configure|install|
uninstall|upgrade|downgrade|pin|unpin|enable|disable|hide|show|resize|center|align|style|translate"""

ADJECTIVES = """faster|simpler|shorter|cleaner|safer|smaller|bigger|clearer|more readable|more robust|
more generic|less verbose|async|thread safe|type safe|testable|reusable|configurable|responsive|accessible"""

PLACES = """in the header|in the footer|on the left|on the right|at the top|at the bottom|in the sidebar|
in the main file|in the tests|in the config|in the readme|in this file|in that function|in this class|
on line ten|on line twenty|on line forty two|on line one hundred|at the end of the file|
at the start of the function|before the loop|after the loop|inside the try block|in the catch block"""

TIMES = """now|again|first|later|for now|this time|right now|before you commit|after the tests pass|
every time|one more time|as well|too|instead|please|for me|quickly"""

# Sentence patterns: {thing}, {file}, {lang}, {tool}, {error}, {ident}, {num}, {verb}, {adj},
# {place}, {time}. Each is a way people talk to an agent.
PATTERNS = """{verb} {thing}
{verb} {thing} {time}
can you {verb} {thing}
could you {verb} {thing} please
please {verb} {thing}
i want to {verb} {thing}
let's {verb} {thing}
now {verb} {thing}
{verb} {thing} {place}
{verb} {file}
can you {verb} {file}
open {file}
open {file} and {verb} {thing}
go to {file}
show me {file}
what is in {file}
add {thing} to {file}
move {thing} into {file}
why does {thing} throw {error}
why do i get {error} in {thing}
i'm getting {error} when i run {thing}
there is {error} in {thing}
there's {error} {place}
the tests fail with {error}
fix {error} in {thing}
how do i fix {error}
what causes {error} here
where does {error} come from
explain {error}
the build fails with {error}
{thing} crashes with {error}
{thing} is broken
{thing} doesn't work
{thing} is too slow
{thing} is not working on mobile
{thing} looks wrong
{thing} should be {adj}
make {thing} {adj}
make it {adj}
can you make {thing} {adj}
rename {ident} to {ident}
rename the function {ident} to {ident}
rename the variable {ident} to {ident}
call {ident} before {ident}
where is {ident} defined
where is {ident} called
who calls {ident}
what does {ident} return
what does {ident} do
write a function called {ident}
add a method called {ident} to {thing}
add a parameter to {ident}
remove the {ident} parameter
write a test for {ident}
add a unit test for {thing}
add tests for {thing}
write tests for {file}
run the tests for {thing}
run the tests in {file}
the test for {ident} is failing
mock {thing} in the tests
how do i do this in {lang}
rewrite {thing} in {lang}
convert this {lang} code to {lang}
write a {lang} script for {thing}
write a {lang} function that parses {thing}
what is the best way to {verb} {thing} in {lang}
is there a {lang} library for this
how do i install {tool}
set up {tool} for this project
add {tool} to the project
configure {tool}
update {tool} to the latest version
why does {tool} complain about {thing}
use {tool} instead of {tool}
migrate from {tool} to {tool}
how does {tool} handle {thing}
is {tool} installed
run {tool} on {file}
set the timeout to {num} seconds
set the port to {num}
change the limit to {num}
increase the retries to {num}
go to line {num}
look at line {num} of {file}
delete lines {num} to {num}
the function on line {num} is wrong
add {num} more items
wait {num} seconds and try again
{verb} the last {num} commits
show me the last {num} lines of the log
no {verb} {thing} instead
no i meant {thing}
not {thing} i meant {thing}
actually {verb} {thing}
actually use {tool}
wait don't {verb} {thing}
stop and {verb} {thing} first
undo that and {verb} {thing}
that's not right {verb} {thing}
yes and also {verb} {thing}
okay now {verb} {thing}
good now {verb} {thing}
after that {verb} {thing}
then {verb} {thing}
first {verb} {thing} then {verb} {thing}
commit {thing} with a short message
commit the changes to {thing}
create a branch for {thing}
push {thing} to the remote
open a pull request for {thing}
what changed in {file}
show me the diff for {file}
revert the changes to {file}
stage {file}
git add {file}
check out {file} from main
deploy {thing} to staging
deploy {thing} to production
roll back {thing}
why did the deploy fail
check the logs for {error}
search the logs for {ident}
search the code for {ident}
find all uses of {ident}
find where {thing} is used
list the files in {thing}
how many lines is {file}
what does {thing} do
how does {thing} work
why is {thing} so slow
why is {thing} empty
why is {thing} undefined
why is {thing} null
is {thing} thread safe
is there a bug in {thing}
what's wrong with {thing}
can you explain {thing}
explain how {thing} talks to {thing}
draw a diagram of {thing}
summarize {file}
add a comment to {ident}
add logging to {thing}
add error handling to {thing}
add a retry to {thing}
add a cache in front of {thing}
add validation to {thing}
add a loading state to {thing}
add a null check to {ident}
handle the case where {thing} is empty
handle the error when {thing} fails
return early if {thing} is missing
throw an error if {thing} is invalid
log a warning when {thing} times out
read {thing} from the environment
store {thing} in the database
save {thing} to a file
load {thing} from {file}
send {thing} to the server
parse {thing} as json
convert {thing} to a string
sort {thing} by name
group {thing} by date
filter {thing} by status
count {thing}
print {thing}
plot {thing}
compare {thing} with {thing}
replace {thing} with {thing}
combine {thing} and {thing}
split {thing} into two functions
move {thing} into its own file
extract {thing} into a helper
inline {ident}
make {ident} private
make {ident} public
make {ident} static
make {ident} async
await {ident}
type {ident} properly
add types to {ident}
the {ident} variable is never used
remove the unused imports in {file}
format {file}
lint {file}
the linter complains about {file}
fix the warnings in {file}
fix the typo in {thing}
update the docs for {thing}
add an example to the readme
write a readme for {thing}
bump the version
tag a release
publish the package
install the dependencies
clear the cache and rebuild
rebuild {thing}
restart {thing}
kill {thing}
is {thing} running
check the status of {thing}
keep going with {thing}
continue with {thing}
try again with {thing}
use {thing} from {file}"""

# Sentences written out whole: everyday talk with an agent that the patterns do not make.
WHOLE = """what are you doing right now
how long will this take
what's the plan
show me the plan first
explain your changes
why did you change that
what did you just do
don't touch the tests
don't change the public api
keep the old behaviour
keep it backwards compatible
use the existing helper
follow the style of the project
match the code style of the other files
that broke the build
the tests still fail
it still doesn't work
same error as before
now it's a different error
it works now thanks
great that fixed it
perfect commit it
let's call it done
start over
go step by step
one thing at a time
slow down
ask me before you delete anything
ask before running commands
don't run that command
you can run the tests
you can install packages
read the whole file first
look at the git history
check what the tests expect
check the documentation for this
search the web for this error
is this a known bug
what version are we using
which python version is this
which node version do we need
what does this project do
where should i start
how is the project organized
what are the main modules
where is the entry point
how do i run this locally
how do i run the tests
how do i build the docs
how do i set up the database
what environment variables are needed
where are the secrets kept
is this safe to delete
is this code still used
can we remove this dead code
is there a simpler way
is there a better way to do this
what are the trade offs
which approach is faster
which one would you choose
give me two options
go with the first option
go with the second one
use the simpler one
the first approach is better
never mind do the other one
let me think about it
hold on
wait a second
cancel that
scratch that
ignore the last message
ignore that error for now
leave a to do comment
add a fix me comment
we'll fix it later
make a note of it
write that down in the readme
open an issue for it
mark it as done
close the issue
link the issue in the commit
reference the ticket number
the ticket is number forty two
the issue is number one hundred and five
the pull request number is twelve
it's on port three thousand
it's on port eight thousand
the server runs on port five thousand
the database is on localhost
use localhost instead of the ip address
use https not http
the url is wrong
the path is wrong
it's in the source folder
it's under the lib folder
it's in the tests folder
look in the scripts folder
check the build folder
the file is called config dot json
the function is called handle request
the class is called user manager
the variable is called total count
the method is called get name
call it user repository
name it data loader
use snake case
use camel case
use tabs not spaces
use four spaces
max line length is one hundred
sort the imports
add a trailing comma
remove the semicolons
use single quotes
use double quotes
use an arrow function
use a list comprehension
use a generator
use a context manager
use a with statement
use a data class
use an enum for the states
use a switch instead of if else
use early returns
use const instead of let
use let instead of var
use optional chaining
use async await instead of then
use a promise
use a map instead of an object
use a set for the lookups
use a hash map
use a queue
use a stack
use recursion
use a binary search
use a regular expression
use string formatting
use an f string
use a template literal
use dependency injection
use an interface
use composition instead of inheritance
make it a singleton
make it immutable
make a copy first
free the memory
close the connection
close the file handle
flush the buffer
handle the signal
catch the exception
rethrow the error
wrap the error with context
log the stack trace
print the error message
show a toast
show a confirmation dialog
ask the user to confirm
disable the button
grey out the field
hide the password
mask the api key
trim the whitespace
lower case the email
strip the trailing slash
escape the html
encode the url
decode the base sixty four string
hash the file
compress the response
gzip the output
paginate the results
limit it to ten results
order by created at
group by user
join the two tables
add a foreign key
add a unique constraint
make the column nullable
drop the old column
seed the database
back up the database first
run the migrations
roll back the last migration
the migration failed
the query returns nothing
the query is too slow
add an index
explain the query plan
the connection times out
the container won't start
the port is already in use
the disk is full
the memory is full
the cpu is at one hundred percent
it runs out of memory
it hangs forever
it freezes after a few seconds
it only fails on windows
it works on my machine
it fails in the pipeline
it fails only sometimes
the test is flaky
run it ten times
run it in a loop
add a sleep to debug it
remove the debug prints
turn on verbose logging
turn off the warnings
set the log level to debug
where are the logs
tail the logs
show the last error
copy the error message
paste the output
what does this output mean
what does this warning mean
can i ignore this warning
why is this deprecated
what replaces it
upgrade to the new api
read the migration guide
follow the changelog
check the release notes
roll back the upgrade
pin the old version
lock the dependencies
audit the dependencies
are there any security issues
scan for vulnerabilities
update the lock file
delete node modules and reinstall
clear the build cache
do a clean build
build it in release mode
build it in debug mode
turn on optimizations
run it with the debugger
attach the debugger
set a breakpoint here
step over
step into that
continue running
print the stack
watch that variable
inspect the object
what's the value of x here
what's the type of this
why is it a string and not a number
cast it to an integer
parse it as a float
round it down
check for none
check for undefined
check if the list is empty
check if the file exists
create the folder if it doesn't exist
overwrite the file
append to the file
read it line by line
write it as json
pretty print the json
validate the json schema
load the yaml file
read the environment variables
use a default value
make it configurable
add a command line flag
add a help message
print the usage
exit with an error code
return a non zero exit code"""


def options(text):
    return [o.strip() for o in text.replace("\n", "").split("|") if o.strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=6000)
    parser.add_argument("--out", default=str(ROOT / "resources/speech/agent-talk.txt"))
    args = parser.parse_args()
    slots = {
        "thing": options(THINGS), "file": options(FILES), "lang": options(LANGUAGES), "tool": options(TOOLS),
        "error": options(ERRORS), "ident": options(IDENTIFIERS), "num": options(NUMBERS),
        "verb": options(VERBS_ON_THING), "adj": options(ADJECTIVES), "place": options(PLACES),
        "time": options(TIMES),
    }
    patterns = [p.strip() for p in PATTERNS.splitlines() if p.strip()]
    whole = [w.strip() for w in WHOLE.splitlines() if w.strip()]
    # The sentences the recogniser is measured on are kept out (a pattern can happen to make
    # one): they are read only to drop them, never to shape the corpus.
    measured = set()
    for name in ("held-out.txt", "development.txt"):
        for line in (ROOT / "bench/speech/prompts" / name).read_text().splitlines():
            if line.strip() and not line.startswith("#"):
                measured.add(" " + " ".join(line.split()) + " ")
    rng = random.Random(20261218)
    lines = [w for w in dict.fromkeys(whole) if not any(m in f" {w} " for m in measured)]
    seen = set(lines)
    attempts = 0
    while len(lines) < args.lines and attempts < args.lines * 20:
        attempts += 1
        pattern = rng.choice(patterns)
        line = re.sub(r"\{(\w+)\}", lambda m: rng.choice(slots[m.group(1)]), pattern)
        line = " ".join(line.split())
        if line not in seen and not any(m in f" {line} " for m in measured):
            seen.add(line)
            lines.append(line)
    header = ("# How people talk to coding agents while they work: requests, questions, corrections and\n"
              "# code words spoken aloud, one utterance a line, lower-case words only. Made by\n"
              "# scripts/speech/agent_corpus.py (do not edit by hand).\n")
    pathlib.Path(args.out).write_text(header + "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
