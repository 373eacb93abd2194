"""The peer in Python: the card names through a streaming cursor, written to buffered stdout.

    pymysql_list.py HOST PORT USER PASSWORD DATABASE
"""
import sys

import pymysql
import pymysql.cursors


def main():
    host, port, user, password, database = sys.argv[1:6]
    connection = pymysql.connect(host=host, port=int(port), user=user, password=password,
                                 database=database, charset="utf8mb4",
                                 cursorclass=pymysql.cursors.SSCursor)
    write = sys.stdout.write
    with connection.cursor() as cursor:
        cursor.execute("SELECT Name FROM CardPrinting;")
        for (name,) in cursor:
            write(name + "\n")
    sys.stdout.flush()


main()
