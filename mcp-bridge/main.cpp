/*
 * Hands control to the server and returns its exit status.
 */
#include "zelvio_mcp_server.h"

int main()
{
    return zelvio::bridge::ZelvioMCPServer::main();
}
