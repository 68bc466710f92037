/*
 * Calls start with QoTool; main takes no command-line arguments to forward.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoTool"));
    return 0;
}
