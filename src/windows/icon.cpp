/*
 * Keeps the program's icon inside the executable as Base64 text and puts it on a window at run
 * time. program_icon_file turns the text back into the bytes of the icon file; apply_program_icon
 * takes those bytes through a short-lived file into a pixmap, and when that gives no picture it
 * reads the embedded PNG straight from memory. Nothing is cached, so each call decodes the text
 * and writes the file anew. Failure is not reported to the caller: when neither way of loading
 * works, the window keeps the icon it had.
 */
#include "windows/icon.h"

#include <QFile>
#include <QPixmap>
#include <QWidget>

namespace {

// Made by scripts/make-icon.py.
const char kIcon[] =
    "AAABAAEAAAAAAAEAIAALFAAAFgAAAIlQTkcNChoKAAAADUlIRFIAAAEAAAABAAgGAAAAXHKoZgAAE9JJREFUeNrt3VmXHVUZxvF8"
    "AL2QMIZLgwkLAqgkKmltQSEJmecJ1ICgCJIBkEAjLZKkQyABE70SdClDBIGQEByRgwN443JJupN0ouC1EPkKZW27a+Wck9Pde9f7"
    "VJ39VD3vWvsuCTf8/qeGXVWTJmk0Go1Go9FoNBqNRqPRaDQajUaj0Wg0Go1Go9FEMB8964reKVM39Gdr5tw/J7Na1p+Sz7Stz3ZY"
    "n2tZf0yumte6ZretnjPWm8nn29YX2lZvy2okX7z+zHV127qmZb2RfKltfbnDurZl/SG5bn7rmtNhzW1Zryfz2tb1bWv+Gev3yYIF"
    "rWth21rUsn6XLO6wlrStpS3rt8myha1reYe1omX9JlnZtlZ1WKtb1q+TNYta19q2NWPa+v5snTt5Rq8kljQZ9CtT3DM7LOEX/qLx"
    "rztj/SpZP7pcEC5Ll6QC54KPb+ifNmtvw6HPlvALf2z4s3XD6Lr2qp0NxSDnfORjn+z9xMx9jU/POY1e+IWfBX+2bhxdLgbn6VTB"
    "59f+pv4R+H9JhF/4q4B/ZL2WfGXxa8l1swcal09bp6OCTvBH0GdL+IW/Wvjbl0LQcqgv/MJfH/xfHV1z0iOC8+t6anBRCv9TLfCF"
    "X/jrgz9bX0vX3DQEtfrVd/CFX/iFv3kdTip/NJD96gu/8At/K/4No6uSRwPuV1/4hV/4x8efrXlVujbQfMgv/MIv/OPjv6lp0UdA"
    "+IVf+PPhp4+A8Au/8Nvw3zy66CIg/MIv/Bj8I+vV5IKzL+0VfuEX/hri//qSkRV9BIRf+IW/GPzRR0D4hV/4i8V/y+iKMgK6zy/8"
    "wl88frfm9+xoCL/wC38N8WdrQSwR0N5+4Rf+cvHfOrqiOBUQfuEX/vLxj6xDiR7pFX7hryn+b6RrYc/2RlcP/YVf+IW/O/iz1ZVT"
    "Ab3JR/iFv/v43VpU9lGA3uEn/MIfB/5vjq4rp68t7x2Dwi/8wh8P/mx14ddf+IVf+GPAf1tZRwF6b7/wC398+G8r41qAu/Iv/MIv"
    "/PHhz9aUIu8I6HNdwi/88eK/bcnBZHHPtkaBF/+EX/iFP1b831o6sgq6+DfyWW7hF37hjxe/WzOnr8FfDNQnuoVf+OPH79aSIk4D"
    "hF/4hT9+/LePLij+KVNPH/4Lv/ALf9z4b0efBmQBEH7hF/748bs1CxkA4Rd+4efBf8foggVA+IVf+LnwwwLw0bOu6BV+4Rd+Lvx3"
    "LH0luRCxK9Cd/wu/8As/F/5vpwtyHaA5AMIv/MLPgR8eAOEXfuHnwQ8LgPALv/Dz4c+WOQDCL/zCz4n/TmwAhF/4hZ8JPzAAwi/8"
    "ws+GHxQA4Rd+4WfEDwmA8Au/8HPi34gOgPALv/Dz4IcGQPiFX/i58MMCIPzCL/x8+DcuPWAPgPALv/Bz4t+0rIAACL/wCz8HfngA"
    "hF/4hZ8HPzQAwi/8ws+FHxaAquG/696/Jz9/5r3kH+98mGjqPcODp5KD+08ku/rerhz+zYgAVAm/Q6/RjDeH0hhUBT84ALz43S++"
    "fu01IUcFj6VHBOz4gQHgxq/R5JnTEeDEDwqA8GvqHIG3aPFDAiD8mrrP7qYIMOHfgg4A0wU/6zn/O0c+9L7Vd+RI+H/L/R3fW32D"
    "R/4b/O8PpX/H91bfUI5//2j6d3xv9R07cir43z+enof73upzf7bIOTH4ASV+aADqdrU/9D5/6ITe5w+d0Pv8oRN6nz90Qu/zFz2v"
    "7h+mww8LANt9fsSEbvIJndBNPvkC4L/JxxaAiTf55AlAyCafMoYN/5ZlL9sDwLjJBxkA3x1+1gBMtMMvPABhO/zyB8Bvh1/ohO7w"
    "K2P29L1Fhf8udAAYtveiNvuEbu+1BMBne2/ohG7vzRcA/+29+QPgt723jDmcngYw4YcGgGVvP2rDT+je/rwB8N3bbwmAz97+8ACE"
    "7e3PFwD/vf1ljLsYyIQfFgCmB3tQE/pgT54AhDzYkzcAvg/2hE7ogz3hAQh7sKesYcIPCQDbU33oAPg+1Rc6oU/15QlAyFN9lgD4"
    "PNUXOqFP9ZUXAB78d+MDEP8jvcgAhDzSawmAzyO9oRP6SG/eAPg+0msJgM8jvWUNE35wADie50eN26jjiz/PRiC3uccX/1DOjUC+"
    "+I/m+Pfd5h5f/McG820E8sU/XPBGoLECEDt+YAB4Xuah0ZQRAAb8oABwvclHoyk6ACz4IQFge42XRlPkMOG/Bx0Ahnf4aTRlBSB2"
    "/NAAsLzAU6MpIwAM+GEBYHp7r0ZTdABY8N+z7CV7ANhe3Y28Dfjcs+/q1d3kr+52j/G6LbyoYcL/neXgADC8tx8xW7f+Te/tr9h7"
    "+91bfbABiB8/NAAsH+0QfuEf6x1+iAgw4YcFgOmLPcIv/OO9wHOPMQJM+CEBYPtcl+WcX/jr8bkuyzUBJvz3YgPA8a2+vKMLfvX5"
    "Vp97sQcqADHjBwaA50OdeUf46/WhTkQAYscPCgDXV3oRARD+6n+l1xoABvyQALB9otsaAOGvxye6LQFgwb+1iADEjN8aAOGvB35L"
    "AJjwwwMQO35LAIS/PvhRAYgdPzQADPgxARD+quO/HRAABvywALDgn28OgPDXAb81ACz4ty5/0R4AJvy2AAh/XfBbAsCE/z50AGLH"
    "bwmA8NcHPyYA8eOHBoABPzIAwl9d/HeYA8CBHxYAFvx5vtLbKQBM+I8e3pw8vOmnwh/4xZ78AeDBDwkAE/48n+hqDwDbL39ybN3/"
    "14t7dwp/wEc78g4T/vuxAYgfvzUAjIf9WQCytS09GhD+iV/djQhA7PiBAeDAbwkA6zl/ewDcOpaeFrgQCP/YL/C0BoABPygAPPhR"
    "AWC64NcpANl6KT0tEP7O7/CzBIAFPyQATPgXAgLAdrV/vABka3t6NCD8rc/x5x0m/H3oAMSO3xoAxlt9PgEYOS3YlOzY9BPhBwcg"
    "ZvzQADDgtwSA9T6/bwCaQ1B3/KgAxI4fFgAW/JgAcG3yCQ1Atg7sHagt/jsBAWDA37f8l/YAMOFfZA4A3w6/vAFw63h6NDCQnhbU"
    "Db81ACz4H1hRQABixm8LAOf2XksAmkNQJ/yWADDhhwcgdvyWALDu7UcEIFuvpKcFdcCPCUD8+KEBYMDvHulFBIDpwR5kALKjgUc2"
    "PVVp/BvNAeDADwsAC/7FgACwPdWHDkCnEFQNvy0APPghAWDCbw0A4yO9RQUgWwfT04Kq4bcEgAn/d7EBiB+/JQCsz/MXHYBs7dr8"
    "VGXwu0d6EQGIHT8wABz4kQFgeZlHWQFwazg9Ldi1+Ul6/G4/vzUADPhBAeDBjwoA05t8ygxAtg7t20GN3xoAFvyQADDhXwIIANtr"
    "vLoRgGw9mh4NMOK3BIAJ/4PoAMSO3xoAxnf4dTMA2WnBY2kImPAjAxAzfmgAGPBbAsD6As9uByBbJ9IQsODfDApA7PhhAWDBjwkA"
    "19t7YwlAtl7dtyN6/IgAMOB/cMUL9gAw4V9qDgDfq7tjC0B2NLA7PS2IFb81ACz4+4sIQMz4bQHgfG9/jAFoDkGM+C0BYMIPD0Ds"
    "+C0BYP1oR8wByNbh9LQgJvyYAMSPHxoABvzukV5EAJi+2MMQgJGjgY3J41t+HAX+LeYAcOCHBYAFv9vPbw0A2+e6WAPQTfy2APDg"
    "/x4iAEz4rQFg/FYfxynA9mh++a0BYMIPDkD8+C0BYP1QZ+y/+rGc87e/yQcRgNjxAwPAgR8ZAJav9MZ69b/9fD8m/HcBAsCAHxQA"
    "HvzLQQFg+kR3nFf8D0aN3xoAFvyQADDhRwSACX9MATh9zz9+/JYAMOF/CB2A2PFbA8CGP4YAOPh7Nj9JhR8VgNjxQwPAgN8SAEb8"
    "3Q7Aafhc+O8GBIABPywALPgxAeDBf1OXAnB6Zx8nfmsAWPA/tOJ5ewCY8K8wB4ALf9kBaD3c58VvCQAT/u+vBAcgdvy2APDhLzMA"
    "Z8LnxY8LQNz4oQFgwG8JACP+MgLgnu+P9ZFey4c67QGIHz8sACz43SO9iACw4C8yAM3P9FcN/z3mAHDghwSACf9KQACY8N9cQAAY"
    "XuaB+ER3/gDw4H8YH4C48VsDwIYfHYDscL/q+C0BYMIPDkD8+C0BYMSPCoD71Y/9HX5I/O6RXkQAYscPDAAHflQAWPC7b/UhD/fr"
    "gt/t57cGgAE/KAA8+FcBAsCE332iq+pv7y0CvzUALPghAWDCbw0AG/48AWh+f39d8VsCwIR/GzoAseO3BIARf0gAssN94ccFIHb8"
    "0AAw4McFgAO/bwCa4Qv/yMM81gAw4IcFgAU/JgA8+G+ZIADZeb7wn/kaL0sAWPBvW/kLewCY8K82B4AL/1gBGG473Bf+M1/jlXeY"
    "8G9HByB2/LYA8OHvFICRL/UeEv4J3t5rD0D8+KEBYMBvCQAj/uYAHEoP99k+0d0t/FvNAeDADwsAC373SC8iACz43XKH+yO/+sIf"
    "8tGO/AHgwQ8JABN+t5/fGgAm/Le2LOEP+WhH3mHCvwMbgPjxWwMg/PXAjwxAzPiBAeDAbwmA8NcHv3ukFxGA2PGDAsCDHxUA4a82"
    "/vsAAWDADwkAE/61gAAIf/XxWwPAgn+giADEjN8aAOGvB35LAJjwwwMQO35LAIS/PvhRAYgdPzQADPgxARD+quO/HxAABvywALDg"
    "X2cOgPDXAb81ACz4B1butweACb8tAMJfF/yWADDh37kKHIDY8VsC8PL+k8JfE/yvP38UEID48UMDwIDfEoBjg6eEvwb43Xpv6H1j"
    "ADjwwwLAgt890muZHX1/Ff6K43/ywTdN/48w4YcEgAn/emMA3AykERB+4R9rmPA/gg1A/PgRAWiOgPAL/3gBiB0/MAAc+FEBcHN8"
    "8FRyYP9J4a/ABT/LOf9YAWDADwoAD35kADSasQLAgh8SACb8NygAmoKHCf8udABix68AaMoOQMz4oQFgwK8AaMoMQOz4YQFgwa8A"
    "aMoKAAP+XauesweACf+NCoCmhACw4H+0iADEjP9G8G1A31t9w+mfDZ0Tgx943+pzfzZ0TqZ/x/dW3z9z/Pvu7/je6vvXYPhtuHeH"
    "3ve+1fcu8DbfRMOEHx6A2PEjAxD8ld7ACb3PHzqh9/lDJ/Q+f+iEbPLpMzzdlz8A8eOHBoABv3ukt6gATPiV3hwBCNnkYwmAzyaf"
    "0And5JMvAH74yw8AB35YAFjwuwd5igiA11d6Ayd0h1/eAPju8LMEwGeHX3gA/PGXGwAe/JAAMOF361iO8/HxAuD9lV5DAHy29+YJ"
    "QMj23rwB8N3eGzoh+N3nusqYfw/9hwr/Y9gAxI/fLfdiD1QAgr7SmzMAvnv7Qyd0b3+eAITs7bcEYCL87lXdZcybLwxR4QcGgAO/"
    "W+6ZfsQEf6U3RwBCHuyxBMDnwZ7QCX2wJ28AfPCXFYCf9b9BhR8UAB782cs8sAHwe6ovdEKf6ssbAN+n+qwBmOipvjwB8MVfVgDY"
    "8EMCwIbfrQOA04DQR3ptAZj4kd48AQh5pNcSAJ9HekMnBH8ZAcgO/5nw70YHgAF/to4bLwa6zT2++PNuBPLFfzLnRh1f/Hk2ArnN"
    "Pb7482zUcX/HF/97BW8Eyi7+seGHBoAJv3uJxwDoWoBG4879GfHDAsCGP1s7FQFNjfHvXvWsPQCs+LPXeO3se1v/F2tqiX/P6gIC"
    "wIR/Q1MEjoM2CGmqP+6cvwr44QFgxN/8As9X9p/Q/92aSl7t74QfGgB2/M1rV3pEcDCNwbCOCvRrn/7aO/SMm3wmwg8LQJXw69Xd"
    "cb63f6JbfQ+Mfpa7ebF9qLNs/I8jAiD8wi/8nPjBARB+4Rd+JvzAAAi/8As/G35QAIRf+IWfET8kAMIv/MLPif8JdACEX/iFnwc/"
    "NADCL/zCz4UfFgDhF37h58P/xOpn7AEQfuEXfk78P0AHQPiFX/h58EMDIPzCL/xc+GEBEH7hF34+/JAAzJi2vl/4hV/4+fDPu2RZ"
    "PzgAwi/8ws+Afy8+AMIv/MLPgh8WgHMnz+gVfuEXfi78bk095+LeSYgRfuEXfi78exEXADsFQPiFX/jjxw8NgLsOIPzCL/w8+CHn"
    "/9lclgZA+IVf+Dnw70MHwI3wC7/wc+Dfhzz8z+baq3Y2hF/4hT9+/Hde3deAB8CdBgi/8At/3PhHDv+X9k8qYoRf+IU/bvz7Vj+d"
    "TCpq3GmA8Au/8MeLf+M19zcKC8B5k2f0Cr/wC3+c+H+45unkonOn904qcq6bPdAQfuEX/vjwF/rrn83l09b1C7/wC39c+N26/tKC"
    "Lv61j/ALv/DHhd+tSWWNOwoQfuEX/njwl/brn82c2QMN4Rd+4e8+/lLO/dvn/MkzeoVf+IW/u/hLufI/1sxNjwKEX/iFv3v4u/Lr"
    "3zzCL/zC3x38Pyrzwt94pwLCL/zCXz7+rh36dzoVEH7hF/7y8Hf90L995qUREH7hF/4a4s9OBYRf+IW/WPxRHfqPFQHhF37hrxn+"
    "5ggIv/ALfw3xt0ZA+IVf+GuHP5sLzr60V/iFX/hriL89AsIv/MJfM/zNERB+4Rf+GuJvjsD8nh0N4Rd+4fe7z18Z/M2zII2A8Au/"
    "8JNt8kEfDQi/8At/xHv7y5iFPdsbwi/8wl+DX/3xjgYWpSEQfuGv65t8avWrP9ZcOX1tv/ALv97hpxD0uyMC4Rf+qr63X/A9Zkp6"
    "arC4Z1tD+IW/Kp/r0qF+zpk5fU3/kjQGwi/8bJ/oLuwrvXWOwax0Cb/wx4h/3iXL+t2S1JLmwvRUYdZoFNwSfuEvA38G3a2p51ys"
    "Q3uNRqPRaDQajUaj0Wg0Go1Go9FoNBqNRqPRaDRRzP8AaWxU2JzJLNsAAAAASUVORK5CYII="
    ;

}  // namespace

// The adjacent literals form one string without line breaks, and QByteArray(kIcon) measures it up
// to its closing zero, which Base64 text cannot contain earlier. Four characters give three bytes,
// so 400 characters of text become about 300 bytes of icon.
QByteArray program_icon_file() { return QByteArray::fromBase64(QByteArray(kIcon)); }

// Needs a running QApplication, because a QPixmap cannot be made before one exists, and must run
// on the GUI thread like other widget code. `window` is used without a check, so it must not be
// null.
void apply_program_icon(QWidget* window)
{
    const QByteArray bytes = program_icon_file();
    // A relative name, so the file lands in the current directory, which main sets to the work
    // folder before it makes its window. The name belongs to this function: a file already there
    // under it is overwritten and then removed.
    const QString name = QStringLiteral("tmp.ico");
    // Starts null, and stays null unless a load succeeds. That is the one sign of failure the
    // checks below go by, so it is declared outside the block that handles the file.
    QPixmap pixmap;
    {
        QFile f(name);
        // The tests run in this order: nothing is written unless the file opened, and nothing is
        // loaded unless the whole icon was taken. write returns the number of bytes accepted or
        // -1, so the comparison with the size catches both a short write and an error.
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()) {
            // QFile buffers what it is given, and load opens the file a second time by name.
            // Without the close, the end of the icon could still be in the buffer and the reader
            // would see a cut-off file.
            f.close();
            // Loaded into a pixmap now: an icon made from a file name loads lazily and would find it gone.
            pixmap.load(name, "ICO");
        }
        // Stands after the if, so it is tried whether or not the load worked. The pixmap holds its
        // own pixels by then, and the icon does not depend on whether the removal succeeds.
        QFile::remove(name);
    }
    // Reached when the file could not be written or Qt has no reader for the ICO format; PNG is
    // read by Qt itself. The offset is the 6-byte icon header plus one 16-byte directory entry, 6
    // + 16 = 22. It holds for a single image only: with two images the first would start no
    // earlier than 6 + 2 * 16 = 38, so an icon with more sizes needs another offset here.
    if (pixmap.isNull()) pixmap.loadFromData(bytes.mid(22), "PNG");  // the image inside the icon file
    // Setting an icon made from a null pixmap would replace the window's present icon with an
    // empty one, hence the check.
    if (!pixmap.isNull()) window->setWindowIcon(QIcon(pixmap));
}
