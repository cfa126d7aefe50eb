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

# What code and data are done to, as verbs people say to agents; their other forms ("normalizes",
# "normalizing", "normalized") are made by inflect() below, so the model knows a verb in every
# form people use it in, not only the imperative.
OPERATIONS = """add|append|prepend|insert|remove|delete|drop|rename|move|copy|replace|swap|reverse|sort|
shuffle|filter|map|reduce|sum|count|group|join|split|merge|combine|concatenate|flatten|reshape|transpose|
normalize|standardize|scale|clamp|round|truncate|pad|trim|strip|wrap|unwrap|escape|unescape|quote|
encode|decode|encrypt|decrypt|hash|sign|verify|compress|decompress|zip|unzip|archive|extract|parse|
serialize|deserialize|tokenize|format|validate|sanitize|check|compare|match|search|find|index|reindex|
enumerate|iterate|loop over|vectorize|parallelize|batch|stream|chunk|paginate|cache|memoize|debounce|
throttle|retry|schedule|queue|dispatch|emit|publish|subscribe|listen|handle|catch|throw|raise|log|
print|trace|profile|measure|benchmark|test|mock|stub|patch|fix|refactor|rewrite|simplify|optimize|
inline|extract|document|comment|annotate|type|lint|compile|build|rebuild|bundle|minify|transpile|link|
install|uninstall|upgrade|downgrade|update|pin|bump|release|deploy|redeploy|roll back|migrate|seed|
back up|restore|load|reload|save|store|persist|fetch|download|upload|sync|import|export|convert|
generate|render|rerender|draw|plot|resize|crop|rotate|render|style|center|align|hide|show|toggle|
enable|disable|lock|unlock|open|close|start|stop|restart|kill|spawn|fork|await|block|unblock|allow|
deny|ignore|skip|stage|unstage|commit|amend|squash|rebase|cherry pick|stash|tag|push|pull|clone|
check out|revert|reset|approve|review|assign|close|reopen|label|renew|rotate|expire|invalidate|purge|
evict|refresh|expose|proxy|mount|unmount|provision|scale up|scale down|configure|initialize|
instantiate|allocate|free|clean up|tear down|set up|wire up|hook up|register|unregister|authenticate|
authorize|encrypt|whitelist|rate limit|interpolate|aggregate|deduplicate|lowercase|uppercase|
capitalize|translate|localize|calculate|compute|multiply|divide|subtract|increment|decrement|
resolve|reject|return|yield|override|overwrite|extend|implement|inherit|wrap|flush|drain|poll|ping"""

# Things those verbs are done to, named with the thing's own noun; inflect() makes plurals.
NOUNS = """value|row|column|cell|matrix|vector|array|list|string|number|field|key|record|
entry|item|element|node|edge|tree|graph|file|line|word|character|byte|image|photo|video|frame|
page|request|response|header|cookie|token|session|user|account|order|payment|invoice|message|email|
event|job|task|test|check|commit|branch|tag|change|diff|patch|issue|bug|warning|error|exception|
log|metric|query|table|index|column name|data set|batch|chunk|sample|label|feature|weight|layer|
model|tensor|prediction|result|argument|parameter|option|flag|setting|variable|constant|function|
method|class|object|module|package|dependency|import|type|interface|component|hook|route|endpoint|
handler|callback|promise|thread|process|container|volume|port|server|client|connection|socket|
certificate|secret|password|key pair|attempt|retry|timeout|step|stage|build|release|version|
snapshot|fixture|mock|script|command|argument|path|folder|directory|extension|plugin|theme|font|icon|
button|link|menu|modal|form|input|checkbox|tab|window|screen|chart|report|template|cache|queue"""

# Units things are counted and measured in.
UNITS = """bytes|kilobytes|megabytes|gigabytes|bits|milliseconds|seconds|minutes|hours|days|percent|
pixels|lines|characters|rows|columns|items|requests|retries|attempts|threads|workers|cores|times"""

# Encodings, formats and file kinds, as they are said aloud.
FORMATS = """utf eight|utf sixteen|ascii|unicode|base sixty four|hex|binary|json|yaml|toml|xml|csv|
markdown|html|plain text|a pdf|a png|a jpeg|a zip file|a tar ball|a parquet file|protobuf"""

# How a request goes on after its verb: when, if, until, so that, and what else to do.
CLAUSES = """once the tests pass|before you push|
after the build finishes|if the file does not exist|when the user clicks it|while the tests run|
until it works|as soon as it loads|if anything fails|when the request times out|unless it is empty|
so that it is faster|because it is too slow|but keep the old one|and tell me what changed|
and show me the diff|and run the tests again|without changing the behaviour|without breaking the api|
if you can|when it is not set|if the user is not logged in|before the page loads|after it saves|
every time it runs|only when it changes|in case it is null|if there are no results|when the list is empty|
and then commit it|and explain why|so i can review it|so the tests pass again|for every request"""

# Ideas of programming people ask about by name.
CONCEPTS = """closure|promise|callback|generator|iterator|decorator|lambda|interface|abstract class|
trait|generic|template|pointer|reference|mutex|semaphore|deadlock|race condition|coroutine|
future|event loop|thread pool|memory leak|garbage collector|virtual function|constructor|
dependency injection|singleton|factory|observer|middleware|hook|reducer|context|prop|state machine|
recursion|hash map|linked list|binary tree|heap|stack|queue|set|tuple|enum|struct|union|
monad|higher order function|pure function|side effect|immutable object|type alias|type guard|
regular expression|environment variable|symbolic link|foreign key|primary key|index|transaction|
migration|join|view|stored procedure|webhook|web socket|rest api|graphql query|jwt|cors|csrf|
rate limiter|load balancer|reverse proxy|container|virtual machine|daemon|cron job|signal|
exit code|file descriptor|buffer|stream|socket|port|certificate|hash|salt|checksum|diff|
merge conflict|rebase|cherry pick|stash|submodule|monorepo|lock file|semantic version"""

# What is wrong with a thing, in the words people use.
STATES = """empty|null|undefined|missing|wrong|stale|out of date|duplicated|blank|stuck|frozen|
cut off|too big|too small|off by one|negative|zero|not a number|truncated|garbled|
in the wrong order|not sorted|not saved|not loaded|never called|called twice|always true|
always false|slow|broken|flaky|not updated|not escaped|not encoded|not found"""

# Symbols as people name them aloud, and the words identifiers are made of when spelled out
# ("user underscore id", "get user in camel case").
SYMBOLS = """underscore|dash|hyphen|dot|period|comma|colon|semicolon|slash|backslash|pipe|equals sign|
plus sign|minus sign|asterisk|star|ampersand|at sign|hash|dollar sign|percent sign|question mark|
exclamation mark|tilde|caret|backtick|quote|arrow|new line|tab|space|trailing comma|double colon"""
BRACKETS = """parentheses|brackets|square brackets|curly braces|angle brackets|double quotes|single quotes|
backticks|a code block|a string"""
NAME_PARTS = """user|id|name|count|total|max|min|index|item|items|list|data|config|path|file|url|key|value|
size|page|token|error|result|status|type|date|time|start|end|temp|
base|default|api|http|db|request|response|handler|client|server|order|price|email|message|cache|
retry|limit|offset|timeout|enabled|valid|loaded|parse|load|save|update|delete|create|fetch|current"""
CASES = """camel case|snake case|kebab case|pascal case|upper case|lower case|all caps|screaming snake case"""
COMPARISONS = """equals|is equal to|is not equal to|is greater than|is less than|is at least|is at most|
is bigger than|is smaller than|plus|minus|times|divided by|modulo"""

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

# More of the same, as people say it: symptoms described in their own words, questions
# about code, small requests, git, build, deploy and data chores, and the short replies
# that steer an agent between them.
TALK = """why is the page blank after i log in
why does the app freeze when i click save
the request hangs and never returns
the response comes back empty
the api returns a four hundred and i don't know why
the server returns a five hundred on every post request
this used to work yesterday
it only fails on the build server
it works on my machine but not in production
the test passes locally but fails in the pipeline
the error only happens the first time
the error goes away when i refresh the page
the function returns none instead of a list
the variable is undefined inside the callback
the loop never ends
the loop runs one time too many
the value is always zero
the counter never resets
the date is off by one day
the time zone is wrong in the report
the numbers are rounded the wrong way
the total doesn't add up
the list is sorted the wrong way round
the button does nothing when i click it
the form submits twice
the modal doesn't close when i press escape
the text overflows the card on small screens
the image is stretched on mobile
the menu is hidden behind the header
the colors are wrong in dark mode
the scroll position jumps to the top
nothing happens when i press enter
the page loads really slowly
the query takes ten seconds
the memory keeps growing until it crashes
the container keeps restarting
the job runs twice every night
the email never arrives
the web hook is never called
the file upload stops at ninety percent
the download gives a corrupted file
the app crashes on startup
the app crashes when the list is empty
it throws when the user has no name
it breaks when the input has spaces
it fails when the file doesn't exist
it fails with a permission error
it says command not found
it says the port is already in use
it says the module has no attribute
it says cannot read property of undefined
it says the connection was reset
it says the certificate is not valid
what does this error mean
what does this warning mean
what does this stack trace tell us
where does this value come from
where is this function called from
which file handles the login
which test is failing
which version are we using
what changed since the last release
what is this regular expression doing
what does this line do
what does this flag do
what is the difference between these two functions
why are there two copies of this code
why is this variable global
why do we need this check
is this code still used
is this safe to delete
is there a simpler way to do this
is there a faster way to do this
can this be done without a loop
can we do this in one query
can you walk me through this function
can you explain what this class does
can you tell me why this test fails
can you find where the bug is
can you look at the logs
can you check if the tests pass
can you run the linter
can you add a test for that
can you split this into smaller functions
can you give this a better name
can you make this easier to read
can you write the docs for this module
can you add type hints to this file
can you add comments to the tricky parts
can you clean up this function
can you remove the dead code
can you move this into a separate file
can you undo the last change
can you show me the diff
can you commit this
can you push the branch
can you open a pull request
can you review my changes
please read the readme first
please run the tests before you commit
please don't change the formatting
please keep the changes small
please explain before you edit anything
please use the logger not print statements
please add a test that fails first
please stop and wait for me
please check the other callers too
please fix the failing test
add a try except around the request
wrap the call in a try catch block
catch the exception and log it
raise a value error if the list is empty
return an empty list instead of none
return null if the user is not found
use a default value if the setting is missing
check for null before calling the method
validate the input before saving it
escape the user input before the query
use query parameters instead
add an index on the email column
add a unique constraint on the user name
add a foreign key from orders to users
write a migration that adds a created at column
rename the column from name to full name
drop the old table after the migration
seed the database with test data
add a retry with exponential back off
add a timeout of thirty seconds
limit the results to fifty per page
add pagination to the list endpoint
add sorting by date to the table
add a search box above the table
add a loading spinner while it fetches
show an error message when the request fails
disable the button while it's saving
hide the sidebar on small screens
center the title on the page
make the header sticky
make the font a bit bigger
use the primary color for the links
add a dark mode toggle in the settings
add a confirm dialog before deleting
add a tooltip to the icon
add keyboard shortcuts for save and undo
focus the input when the dialog opens
add a new route for the profile page
add a get endpoint that returns the user
add a post endpoint to create an order
add a delete endpoint for comments
return a four oh four when the item is missing
return json instead of plain text
add a health check endpoint
add authentication to the admin routes
check the token on every request
store the password as a hash
never log the api key
read the secret from an environment variable
add a config option for the port
load the settings from a yaml file
parse the command line arguments
add a verbose flag
add a dry run option
print the help text when no arguments are given
exit with code one on failure
write the output to a csv file
read the input from standard in
stream the file instead of loading it all
process the files in parallel
use a thread pool for the downloads
make this function async
await the promise before returning
don't block the main thread
use a lock around the shared counter
fix the race condition in the cache
cache the result for five minutes
invalidate the cache when the user changes
move the magic numbers into constants
replace the if else chain with a switch
replace the loop with a list comprehension
use map and filter instead of the loop
use a dictionary instead of the long if chain
use a set to remove the duplicates
sort the list by the last name
group the orders by customer
count how many times each word appears
sum the prices of all items
find the largest value in the array
reverse the string
convert the string to lower case
trim the spaces from the input
split the line on commas
join the names with a comma
format the date as year month day
parse the time stamp from the log line
convert the time to u t c
round the price to two decimals
generate a random id
hash the file contents
compare the two files and show the differences
write a unit test for the parser
write a test for the empty case
write a test for the error path
add a test that checks the total
mock the http client in the test
use a fixture for the database
the test needs a temporary folder
make the test independent of the time
the test is flaky can you find out why
run only the failing tests
run the tests with coverage
increase the coverage of the utils module
skip this test on windows
mark the slow tests
rename the test to say what it checks
create a new branch called fix login
switch to the main branch
pull the latest changes
rebase my branch on main
squash the last three commits
amend the last commit message
stash my changes
drop the stash
resolve the merge conflict in the readme
keep their version of the file
keep my version of the config
show me the git log for this file
who changed this line last
revert the last commit
cherry pick that commit onto the release branch
tag this as version two point one
delete the old branches
build the project
build it in release mode
clean the build folder
the build is too slow
the build fails on the linker step
update the dependencies
pin the version of numpy
remove the unused dependency
add a script to the package json
run npm install
run pip install with the requirements file
run cargo build
run make test
run the app in debug mode
start the dev server
stop the server
restart the database
check the logs of the container
deploy the branch to staging
deploy the latest version to production
roll back to the previous version
scale the service to three replicas
add an environment variable to the deployment
set up a github action that runs the tests
run the linter in the pipeline
cache the node modules in the pipeline
build the docker image
push the image to the registry
write a dockerfile for this app
add a compose file with postgres and redis
open port eight thousand
load the data from the csv file
drop the rows with missing values
fill the missing values with zero
plot the loss over time
compute the mean and the standard deviation
filter the rows where the status is active
join the two tables on the user id
export the results to excel
train the model for ten epochs
lower the learning rate
save a checkpoint every epoch
evaluate the model on the test set
print the shape of the tensor
the model fits the training data too well
yes that's right
no that's wrong
no not that one the other one
no i meant the other file
not that function the one below it
that's not what i asked for
that's better
that looks good
looks good to me
perfect thanks
good job
that works
ok go ahead
yes go ahead and commit
yes apply the change
no leave it as it is
leave the tests alone
only change the one function
just fix the bug don't refactor
do the same for the other files
do it for all the endpoints
also update the readme
also add a test
and then run the tests
then commit with a good message
wait stop
hold on
never mind
forget that
start again from the last commit
go back to the previous version
try a different approach
try it without the cache
let's think about this first
what would you suggest
what are the options
which one is better
what are the risks
how long will the migration take
is it done yet
what's left to do
what did you change
summarize what you did
show me the plan
write the plan to a file
let me check first
i'll do that myself
i'm not sure yet
let me think about it
open the file called user service dot ts
open app dot py and go to the main function
look at the function get user by id
rename get data to fetch orders
rename the variable x to count
rename this class to payment processor
call the function with a list of ids
pass the user id as the first argument
add a second parameter called options
make the timeout parameter optional
change the return type to a string
the function should return true or false
set max retries to five
set the page size to twenty five
change the port from three thousand to eight thousand
use port eight eighty instead
the constant should be called max users
add a field called created at to the user class
the key is called user underscore id
the file is in the source folder under utils
put the new file in the components folder
import the helper from the utils module
export the function as the default export
add an import for the date library
the error is on line forty two
look at lines ten to twenty
go to the end of the file
put it at the top of the class
add it after the constructor
move it above the return statement
delete the line with the print statement
comment out the debug code
remove the console log calls
replace all the tabs with spaces
use four spaces for indentation
wrap the long lines at a hundred characters
sort the imports alphabetically
the function name should be in snake case
use camel case for the variables
the class name should start with a capital letter
add a semicolon at the end
close the bracket after the second argument
the closing brace is missing
there's an extra comma in the list
use double quotes instead of single quotes
use an f string for the message
use a template string instead of the plus signs
the regex should match only digits
the version should be one point two point three
bump the minor version
write it in python please
do it in typescript
this is a react app
we use postgres not mysql
the backend is written in go
the front end uses vue
we deploy on kubernetes
the tests use pytest
we use jest for the tests
the project uses cmake
the server runs on node
use the fetch api
use the requests library
use pandas to read the file
use a data class for the config
use an enum for the status
use a map instead of an object
use a struct with three fields
use a vector instead of an array
use a smart pointer here
use a context manager to open the file
use a generator so it doesn't load everything
use a with statement
use a for loop over the items
use a while loop until it succeeds
return early if the list is empty
break out of the loop when you find it
skip the item if it's none
throw an error if the id is missing
log an error and continue
wrap the error with more context
add the file name to the error message
make the error message more helpful
show the user a friendly message
the message should say the file was not found
print the number of rows
print a summary at the end
log how long the request took
measure how long the function takes
profile the slow endpoint
find out why it's slow
find the memory leak
the cpu is at a hundred percent
the disk is full
the database connection times out
the connection pool runs out
we hit the rate limit
the api key is wrong
the token expired
the session expires too soon
the user gets logged out randomly
the password reset link doesn't work
the signup email goes to spam
the cookie is not set
the cors headers are missing
the redirect goes to the wrong page
the route returns a four oh four
the page shows the wrong user
the list shows duplicate items
the search returns nothing
the filter ignores the date
the sort is not stable
the chart doesn't update
the table doesn't scroll
the input loses focus
the dropdown is empty
the check box doesn't save
the toggle doesn't remember its state
the settings are not saved
the changes are lost when i reload
the state resets after navigation
the component renders twice
the effect runs in a loop
the props are undefined
the hook is called conditionally
the key warning shows in the console
the build warns about a missing dependency
the types don't match
the compiler says the type is wrong
it can't find the header file
it can't find the module
it can't connect to the database
it can't open the file
it can't parse the json
it can't resolve the host name
it runs out of memory
it times out after thirty seconds
it works for small files but not big ones
it only fails with an empty list
it fails when two users save at the same time
what's the best way to structure this
how should i name this function
where should this code live
should this be a class or a function
should we use a library for this
how do i test this
how do i mock the database
how do i run a single test
how do i debug this
how do i see the logs
how do i revert a commit
how do i undo a push
how do i rename a branch
how do i delete a branch on the remote
how do i set an environment variable
how do i install this package
how do i upgrade node
how do i read a file in rust
how do i parse json in go
how do i make an http request in python
how do i sort a list of dictionaries by a key
how do i remove duplicates from a list
how do i check if a key exists
how do i convert a string to a number
how do i format a date
how do i wait for all the promises
how do i cancel a request
how do i write a unit test for this
how do i run this in docker
how do i connect to the database
explain the difference between a list and a tuple
explain what a closure is
explain how async works here
explain this error to me
explain this function line by line
tell me what this script does
tell me what you changed
tell me if anything else breaks
give me a summary of the project
give me three options
give me an example
show me an example of how to call it
show me the test output
show me the failing line
show me where it's defined
show me all the places that use it
list all the todo comments
list the endpoints
list the environment variables we use
find all the places where we call the api
find the function that sends the email
search for the word timeout
search the code for the error message
check the git history for this file
check if there's a test for this
check the docs for that function
check which version is installed
check that it compiles
make sure the tests still pass
make sure it works on windows too
make sure nothing else uses it
double check the edge cases
don't forget the error case
don't touch the database schema
don't add any new dependencies
don't change the api
keep the old function for now
keep the same behaviour
keep it simple
just do the minimum
do the smallest change that fixes it
do it step by step
do one file at a time
do the rest later
let's stop here
let's commit what we have
let's try that
let's go with the second option
let's use the first approach
i prefer the simpler one
i like that
i don't like that name
i don't think that's right
i think the bug is in the parser
i think it's a caching problem
i changed the config myself
i already fixed that
i reverted your change
i added a test for it
i'll run it myself
run it again
try again
one more time
show me again
say that again
what was the error
what did the test say
did it work
did the tests pass
did you commit it
are you done
are you sure
why did you do that
why did you delete that file
why is that better
grep for the error message
use axios for the requests
add a method that returns the full name
add a property for the total price
add a getter and a setter
make the field read only
make the class immutable
add an interface for the repository
implement the interface in the new class
inject the service through the constructor
split the controller into two files
move the validation into the model
move the business logic out of the view
the service should not know about the database
add a layer between the api and the database
write a small wrapper around the client
add a helper that formats the price
add a function that checks if the email is valid
write a function that merges two lists
write a function that reads the config file
write a class that wraps the cache
write a script that cleans up old files
write a script that backs up the database
write a bash script that runs every night
write a query that counts the users per country
write a query that finds the orders without a customer
write an sql query for the top ten products
write a regex that matches an email address
write a test that reproduces the bug
write a benchmark for the parser
generate the types from the schema
generate a client from the open api spec
update the schema and regenerate the code
the schema and the code are out of sync
the migration failed halfway
the table already exists
the column cannot be null
the query returns too many rows
the join is missing a condition
the transaction is never committed
roll back the transaction on error
use a transaction for the two updates
the index is not used by the query
explain the query plan
the api is too slow under load
add a queue for the background work
send the emails from a background job
retry the job three times before giving up
log the job id with every message
the worker crashes on bad input
skip the bad rows and keep going
write the bad rows to a separate file
the csv has a header row
the file uses semicolons not commas
the json has nested objects
flatten the nested json
read the excel file into a data frame
rename the columns to lower case
drop the duplicate rows
convert the date column to dates
group by month and sum the sales
plot the sales per month as a bar chart
label the axes on the plot
save the plot as a png file
the notebook takes forever to run
restart the kernel and run all cells
the model accuracy went down
the loss is not going down
use a smaller learning rate
shuffle the data before splitting
use the same random seed
the gpu is not used
move the model to the gpu
free the memory after each batch
the server is down
the site is down can you check
check if the service is running
check the disk space on the server
check the memory usage
look at the error rate in the logs
tail the log file
follow the logs of the web container
ssh into the server and check the logs
restart the service and watch the logs
the deploy is stuck
the pipeline is red
the pipeline timed out
the build cache is broken
clear the cache in the pipeline
the docker image is too big
use a smaller base image
use a multi stage build
the container can't reach the database
the environment variable is not set in the container
the secret is missing in production
rotate the api keys
the certificate expires next week
set up a cron job that runs at midnight
add monitoring for the queue length
send an alert when the error rate goes up
add a dashboard for the response times
write the release notes
update the changelog for this release
write a short description for the pull request
reply to the review comments
fix the things the reviewer asked for
the reviewer wants smaller functions
address the comments on the pull request
what did the reviewer say
rebase and fix the conflicts
the branch is behind main
merge main into my branch
force push the branch
create a release branch
tag the release and push the tag
the commit message should say what changed
write a commit message for these changes
split this into two commits
move the test changes into their own commit
the tests are slow can you speed them up
run the tests in parallel
the tests leave files behind
clean up the temporary files after the test
the test depends on the order
the test uses the real network
use a fake clock in the test
the assertion message is not helpful
compare the whole object not just the id
add a test for the case with no items
add a test with a very long name
test it with unicode characters
test what happens when the server is down
check the error code in the test
the mock is never called
the mock returns the wrong value
reset the mocks between the tests
the snapshot is out of date
update the snapshots
where are the test fixtures
the fixture file is missing
add a sample config for the tests
the coverage report is empty
what is the coverage now
the linter wants a docstring
disable that lint rule for this line
fix the type errors
the type checker complains about the return type
add the missing type annotations
the import is circular
break the circular import
the package is not found
the version of python is too old
upgrade to the latest python
use the lock file versions
install the dev dependencies
the install fails on the build step
the package needs a c compiler
which package provides this command
the path is wrong on windows
use forward slashes in the path
the file name has spaces in it
the folder doesn't exist create it first
check if the file exists before reading it
read the file line by line
write the file atomically
append to the log file
delete the file when you're done
copy the file to the backup folder
zip the output folder
unzip the archive into the data folder
download the file and check its hash
upload the report to the bucket
list the files in the bucket
the bucket is not public
make the link expire after an hour
why is the button not clickable
why is the page so slow to load
why does the test time out
why does it print the same line twice
why does the app use so much memory
why does the import fail
why does the server close the connection
why is the log empty
why is the output in the wrong order
why is this value negative
why is the user list empty
why is the cache never hit
why are the tests so slow
why are the images not loading
why are there so many warnings
what happens if the file is empty
what happens if the request fails
what happens when two requests come at once
what is this function supposed to return
what is the type of this variable
what is the default value
what is the maximum size
what version of node do we need
what port does the server use
what does the config look like
what does the output look like
what do you think is wrong
what would break if i remove this
what else uses this function
how does the login work
how does the cache decide what to keep
how does the router pick the handler
how are the errors handled here
how are the users stored
how is the config loaded
how is this deployed
how big is the database
how many users do we have
how many tests are there
how many files did you change
how long does the build take
where do the logs go
where is the config file
where is the database connection made
where are the routes defined
where are the styles for this page
where do we handle the errors
when was this added
when does the job run
who wrote this code
is the server running
is this thread safe
is this function pure
is it safe to run this twice
is there a test for the parser
is the api documented anywhere
are there any other callers
are we using the latest version
does this work on mac
does the test cover the error case
does it handle empty input
do we still need this file
do we have a logger
can i delete this folder
can we make this faster
can we cache this
can we avoid the second request
can we drop support for the old version
could this be a race condition
could it be the time zone
could the cache be stale
might be a permissions problem
maybe the path is wrong
maybe the version is too old
probably a typo somewhere
i get a blank page
i see an error in the console
i see a warning about a missing key
i see the old version after deploying
i can't log in anymore
i can't push to the remote
i can't install the package
i can't find the file you mentioned
i don't see any change
i don't understand this error
i don't understand what this code does
i want the list sorted by date
i want a button that exports the data
i want the tests to run on every push
i want to add a new page for the reports
i want to rename the project
i want to split this module
i need a function that validates the form
i need a script to rename the files
i need to add a column to the table
i need the logs from yesterday
i need this done before the release
we need to support dark mode
we need to handle the timeout better
we need better error messages
we should add a test for that
we should log this
we should cache the results
we should move this to the config
we might need a migration
we don't need that anymore
let's add a test first
let's look at the logs
let's start with the failing test
let's fix the build first
let's clean this up later
let's rename it to something clearer
let's move on to the next one
let's see what the test says
let's check the other file
now run the tests again
now do the same for the other endpoint
now add the error handling
now update the docs
now commit it
now push it
ok now what
ok that works
ok let's do that
ok but keep the old name
ok but add a comment
ok and what about the tests
sure go ahead
sounds good
that makes sense
that's fine
that's not it
that didn't work
that didn't help
that made it worse
that's the wrong file
that's the wrong function
that's too complicated
that's too many changes
it still shows the old value
it still crashes
it still times out
it still doesn't compile
the same test still fails
now a different test fails
now it fails with a type error
now i get a syntax error
the fix broke something else
you broke the build
you deleted the wrong line
you forgot the import
you missed one
you changed the wrong thing
please put it back
put back the comment you removed
undo the last two changes
go back to how it was
keep your change but rename the variable
use my version instead
change it back to true
set it to false
make it ten instead of five
make it a constant
make it an option
add it to the list
remove it from the list
move it to the end
put it in a new file
put the test next to the code
add the new file to git
add it to the git ignore
ignore the build folder
remove the file from git but keep it on disk"""

# Patterns of the lists above: {op} a verb as said, {ops} with "-s", {oping} with "-ing", {oped}
# its past participle, {action} and {doer} its nouns ("validation", "validator"); {noun} and
# {nouns}; {unit}, {format}, {clause}, {concept}, {state}, {symbol}, {brackets}, {part} (of an
# identifier), {case} and {compare}; and the slots of PATTERNS.
FORMS = """{op} the {noun}
{op} the {nouns}
{op} the {nouns} first
can you {op} the {nouns}
please {op} the {noun} {time}
write a function that {ops} the {nouns}
add a helper that {ops} the {noun}
this function {ops} the {nouns} twice
{thing} {ops} the {nouns}
{thing} {ops} the wrong {noun}
it {ops} the {nouns} but not the {nouns}
why does it {op} the {nouns}
stop {oping} the {nouns}
{thing} keeps {oping} the {noun}
the {noun} needs {oping}
the {nouns} need {oping}
try {oping} the {nouns} first
{op} the {nouns} before {oping} the {nouns}
{op} the {noun} instead of {oping} it
{op} the {nouns} after {oping} the {noun}
check the {noun} before {oping} it
do it without {oping} the {nouns}
is it worth {oping} the {nouns}
i am {oping} the {nouns} {place}
the {oped} {nouns}
the {nouns} are not {oped}
the {noun} is not {oped}
the {noun} was {oped} twice
why is the {noun} {oped}
who {oped} the {noun}
i already {oped} the {nouns}
delete the {oped} {nouns}
show me the {oped} {nouns}
list only the {oped} {nouns}
make sure the {nouns} are {oped}
{thing} should be {oped} first
{op} the {nouns} in {file}
{op} the {nouns} by {noun}
{op} every {noun} in {thing}
{op} all the {nouns}
{op} the first {num} {nouns}
{op} the last {num} {nouns}
limit the {noun} to {num} {unit}
the {noun} is over {num} {unit}
the {nouns} take {num} {unit}
set the {noun} to {num} {unit}
give up after {num} {unit}
wait {num} {unit} between {nouns}
save the {nouns} as {format}
convert the {noun} to {format}
export the {nouns} to {format}
the {noun} is not valid {format}
{op} the {nouns} {clause}
{op} the {noun} {clause}
{verb} {thing} {clause}
{op} {thing} {clause}
what is a {concept}
how does a {concept} work
when should i use a {concept}
explain {concept} to me
is this a {concept}
do we need a {concept} here
how do i {op} a {noun} in {lang}
how do i {op} the {nouns} with {tool}
what is the difference between a {concept} and a {concept}
why is the {noun} {state}
why are the {nouns} {state}
the {noun} is {state}
the {nouns} are {state} {place}
the {noun} is {state} after {oping} the {nouns}
the {noun} is {state} when {thing} {ops} it
{thing} is {state} again
check why {thing} is {state}
call it {part} underscore {part}
name the variable {part} underscore {part}
rename {part} underscore {part} to {part} {part} in {case}
the function {part} {part} in {case}
use {case} for {thing}
the names should be in {case}
{part} dot {part} {compare} {num}
return {part} {compare} {num}
add a {symbol} after {part}
there is a missing {symbol} on line {num}
remove the {symbol} at the end of the line
replace the {symbol} with a {symbol}
split the {noun} on the {symbol}
the {noun} ends with a {symbol}
the {noun} starts with a {symbol}
put {part} in {brackets}
wrap the {noun} in {brackets}
the path is slash {part} slash {part}
bump the version to {num} point {num}
set the version to {num} point {num} point {num}
it is {num} point {num} {unit}
set the {noun} to {num} point {num}
go to line {num} column {num}
the error is on line {num} column {num}
open {part} underscore {part} dot py
open {part} dot {part} dot js
add {action} to {thing}
the {action} is {state}
the {action} of the {nouns} is {state}
the {action} takes {num} {unit}
why is the {action} so slow
do the {action} {place}
skip the {action} for {thing}
is {action} needed here
write a {doer} for the {nouns}
the {doer} {ops} the {nouns}
use the {doer} from {tool}
add a {doer} to {thing}"""

# Verbs whose last consonant doubles before "-ing" and "-ed".
DOUBLED = {"map", "zip", "unzip", "pad", "trim", "strip", "wrap", "unwrap", "plot", "crop", "drop", "swap",
           "stub", "log", "tag", "pin", "unpin", "sum", "stop", "skip", "commit", "emit", "submit", "plan",
           "debug", "rerun", "run", "ship", "chop", "clip", "snap", "scan", "set", "get", "put", "split",
           "format", "reformat", "upset", "cut"}
# Past participles that take no "-ed".
PARTICIPLES = {"find": "found", "build": "built", "rebuild": "rebuilt", "split": "split", "reset": "reset",
               "set": "set", "put": "put", "throw": "thrown", "draw": "drawn", "hide": "hidden",
               "show": "shown", "catch": "caught", "rewrite": "rewritten", "overwrite": "overwritten",
               "override": "overridden", "write": "written", "run": "run", "rerun": "rerun", "read": "read",
               "tear": "torn", "cast": "cast", "shut": "shut"}
# Words after a verb that belong to it ("roll back"); in other two-word verbs ("rate limit") the
# second word is the verb.
PARTICLES = {"up", "down", "back", "over", "out", "off", "in", "on"}
# Nouns with plurals of their own.
PLURALS = {"matrix": "matrices", "index": "indexes", "vertex": "vertices", "child": "children",
           "person": "people", "analysis": "analyses"}


def inflect(phrase, form):
    """A verb phrase ("roll back", "cherry pick") with its verb in one form: "s", "ing" or "ed"."""
    verb, _, rest = phrase.partition(" ")
    if rest and rest not in PARTICLES:
        return f"{verb} {inflect(rest, form)}"
    if form == "ed" and verb in PARTICIPLES:
        word = PARTICIPLES[verb]
    elif form == "s":
        word = (verb[:-1] + "ies" if re.search(r"[^aeiou]y$", verb)
                else verb + "es" if re.search(r"(s|x|z|ch|sh)$", verb) else verb + "s")
    elif form == "ing":
        word = (verb + verb[-1] + "ing" if verb in DOUBLED
                else verb[:-1] + "ing" if verb.endswith("e") and not verb.endswith(("ee", "ye", "oe"))
                else verb + "ing")
    else:
        word = (verb + verb[-1] + "ed" if verb in DOUBLED
                else verb + "d" if verb.endswith("e")
                else verb[:-1] + "ied" if re.search(r"[^aeiou]y$", verb) else verb + "ed")
    return f"{word} {rest}".strip()


def plural(noun):
    """A noun phrase ("key pair") with its last word in the plural."""
    head, _, last = noun.rpartition(" ")
    if last in PLURALS:
        word = PLURALS[last]
    elif re.search(r"[^aeiou]y$", last):
        word = last[:-1] + "ies"
    elif re.search(r"(s|x|z|ch|sh)$", last):
        word = last + "es"
    else:
        word = last + "s"
    return f"{head} {word}".strip()


# Verbs whose "-ize" or "-ate" makes no noun of the action ("resizing", "updating" instead).
NO_ACTION_NOUN = {"resize", "update"}
# Verbs whose doer nobody names ("rotator", "capitalizer").
NO_DOER = {"capitalize", "rotate", "truncate", "instantiate", "invalidate", "standardize", "concatenate",
           "authorize", "localize", "memoize", "parallelize", "deduplicate", "annotate", "update", "resize"}
# Actions with nouns of their own.
ACTION_NOUNS = {"compress": "compression", "decompress": "decompression", "encrypt": "encryption",
                "decrypt": "decryption", "extract": "extraction", "compile": "compilation",
                "transpile": "transpilation", "provision": "provisioning", "subscribe": "subscription",
                "serialize": "serialization", "deserialize": "deserialization"}


def action_noun(verb):
    """The noun of a verb's action ("validate": "validation"), or None."""
    if verb in ACTION_NOUNS:
        return ACTION_NOUNS[verb]
    if verb in NO_ACTION_NOUN or " " in verb:
        return None
    if verb.endswith("ize"):
        return verb[:-1] + "ation"
    if verb.endswith("ate"):
        return verb[:-1] + "ion"
    return None


def doer_noun(verb):
    """The noun of what does a verb's action ("tokenize": "tokenizer"), or None."""
    if verb in NO_DOER or " " in verb:
        return None
    if verb.endswith("ize"):
        return verb + "r"
    if verb.endswith("ate"):
        return verb[:-1] + "or"
    return None


def options(text):
    return [o.strip() for o in text.replace("\n", "").split("|") if o.strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lines", type=int, default=12000)
    parser.add_argument("--out", default=str(ROOT / "resources/speech/agent-talk.txt"))
    args = parser.parse_args()
    slots = {
        "thing": options(THINGS), "file": options(FILES), "lang": options(LANGUAGES), "tool": options(TOOLS),
        "error": options(ERRORS), "ident": options(IDENTIFIERS), "num": options(NUMBERS),
        "verb": options(VERBS_ON_THING), "adj": options(ADJECTIVES), "place": options(PLACES),
        "time": options(TIMES), "unit": options(UNITS), "format": options(FORMATS),
        "clause": options(CLAUSES), "symbol": options(SYMBOLS), "brackets": options(BRACKETS),
        "part": options(NAME_PARTS), "case": options(CASES), "compare": options(COMPARISONS),
        "concept": options(CONCEPTS), "state": options(STATES),
    }
    operations = list(dict.fromkeys(options(OPERATIONS)))
    nouns = list(dict.fromkeys(options(NOUNS)))
    slots.update({"op": operations, "noun": nouns, "nouns": [plural(n) for n in nouns],
                  "action": sorted({a for a in map(action_noun, operations) if a}),
                  "doer": sorted({d for d in map(doer_noun, operations) if d})})
    for form in ("s", "ing", "ed"):
        slots["op" + form] = [inflect(o, form) for o in operations]
    patterns = [p.strip() for p in (PATTERNS + "\n" + FORMS).splitlines() if p.strip()]
    whole = [w.strip() for w in (WHOLE + "\n" + TALK).splitlines() if w.strip()]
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

    def add(pattern, fixed=None):
        # `fixed`: one slot's value, put in its first place.
        if fixed:
            pattern = pattern.replace("{" + fixed[0] + "}", fixed[1], 1)
        line = re.sub(r"\{(\w+)\}", lambda m: rng.choice(slots[m.group(1)]), pattern)
        line = " ".join(line.split())
        if line not in seen and not any(m in f" {line} " for m in measured):
            seen.add(line)
            lines.append(line)

    # Every form of every verb, and every plural, in at least one line: drawn at random, the
    # rarer forms would come and go with the seed.
    for slot in ("op", "ops", "oping", "oped", "nouns", "action", "doer"):
        having = [p for p in patterns if "{" + slot + "}" in p]
        for value in slots[slot]:
            add(rng.choice(having), (slot, value))
    attempts = 0
    while len(lines) < args.lines and attempts < args.lines * 20:
        attempts += 1
        add(rng.choice(patterns))
    header = ("# How people talk to coding agents while they work: requests, questions, corrections and\n"
              "# code words spoken aloud, one utterance a line, lower-case words only. Made by\n"
              "# scripts/speech/agent_corpus.py (do not edit by hand).\n")
    pathlib.Path(args.out).write_text(header + "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
