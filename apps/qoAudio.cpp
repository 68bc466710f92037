/*
 * Hands the product name QoAudio to start, then exits with 0.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoAudio"));
    return 0;
}
